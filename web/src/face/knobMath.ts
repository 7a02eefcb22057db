/** The volume knob's travel from 0 to 1. */
export const KNOB_SWEEP_DEG = 270;
/** Channel-knob turn per preset. */
export const CHANNEL_STEP_DEG = 60;
/** A knob press closer than this to the knob's centre starts no drag. */
export const DEAD_CENTRE_PX = 6;
/** Volume change per wheel notch or arrow key. */
export const VOL_STEP = 0.05;

/** Clamps to 0..1; a value that is not a number counts as 0. */
export function clamp01(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

/** The angle of a point around a centre in degrees; y grows downwards, so it grows clockwise. */
export function pointerAngle(x: number, y: number, centerX: number, centerY: number): number {
  return (Math.atan2(y - centerY, x - centerX) * 180) / Math.PI;
}

/** An angle difference reduced into (-180, 180]. */
export function angleStep(from: number, to: number): number {
  let step = (to - from) % 360;
  if (step > 180) step -= 360;
  else if (step <= -180) step += 360;
  return step;
}

/** The style value of a knob's pointer for a position p in 0..1 (0.5 is straight up). */
export function knobAngle(p: number): string {
  return `${-135 + clamp01(p) * KNOB_SWEEP_DEG}deg`;
}
