import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { HIT_SELECTOR, lowered, measureHitRect, sameRect, type HitRect } from "./hitRect";

/**
 * The shell's drag-region attribute: a press on an element that carries it (the element itself,
 * not something inside it) starts a drag of the whole window.
 */
export const DRAG_REGION_ATTRIBUTE = "data-shell-drag-region";

export interface RadioChassisProps {
  screen: ReactNode;
  knobs: ReactNode;
  emergency: ReactNode;
  nav: ReactNode;
  keypad: ReactNode;
  ptt: ReactNode;
  hidden?: boolean;
  locked?: boolean;
  micLive: boolean;
  txActive: boolean;
  rxActive: boolean;
  emergencyActive: boolean;
  /** Receives the radio's outline whenever it changes (the host's hit rectangle and its parts). */
  onHitRect: (rect: HitRect) => void;
}

function Lamp({ kind, label, on }: { kind: string; label: string; on: boolean }) {
  return (
    <div className={on ? "rad-lamp is-on" : "rad-lamp"}>
      <span className={`rad-led rad-led--${kind}`} aria-hidden="true" />
      <span className="rad-lamp__label">{label}</span>
    </div>
  );
}

/** The radio's body, its six hot-spots and lamps; reports the outline as the hit rectangle. */
export function RadioChassis(props: RadioChassisProps) {
  const { hidden = false, locked = false } = props;
  const root = useRef<HTMLDivElement | null>(null);
  const latest = useRef({ hidden, onHitRect: props.onHitRect });
  latest.current = { hidden, onHitRect: props.onHitRect };
  const lastSent = useRef<HitRect | null>(null);

  const report = () => {
    const el = root.current;
    if (!el) return;
    const measured = measureHitRect(el);
    if (measured.width <= 0 || measured.height <= 0) return;
    // Hidden: the outline lies at or below the bottom edge, so every click goes through.
    const rect = latest.current.hidden ? lowered(measured, window.innerHeight) : measured;
    if (lastSent.current && sameRect(lastSent.current, rect)) return;
    lastSent.current = rect;
    latest.current.onHitRect(rect);
  };

  useEffect(() => {
    const el = root.current;
    if (!el) return;
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(() => report());
      observer.observe(el);
      for (const part of el.querySelectorAll(HIT_SELECTOR)) observer.observe(part);
    }
    const onResize = () => report();
    window.addEventListener("resize", onResize);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, []);

  // Once after mount for the initial value, then after every change.
  useLayoutEffect(() => report(), [hidden]);

  const drag = locked ? {} : { [DRAG_REGION_ATTRIBUTE]: "true" };
  const emergency = props.emergencyActive;
  const classes = `rad-radio${emergency ? " is-emergency" : ""}${hidden ? " is-hidden" : ""}${locked ? " is-locked" : ""}`;
  const hotspot = (name: string, content: ReactNode) => (
    <div className={`rad-hotspot rad-hs-${name}`} {...drag}>
      {content}
    </div>
  );

  return (
    // Hidden, the radio takes no focus: a focused control would scroll it back into view.
    <div className={classes} ref={root} inert={hidden} onTransitionEnd={report}>
      <div className="rad-body-art" aria-hidden="true">
        <div className="rad-antenna-whip" {...drag} />
        <div className="rad-antenna-tip" {...drag} />
        <div className="rad-chassis" {...drag}>
          <div className="rad-topdeck" />
          <div className="rad-seam" />
          <div className="rad-grille" />
          <div className="rad-screen-bezel" />
          <div className="rad-grip rad-grip--l" />
          <div className="rad-grip rad-grip--r" />
          <div className="rad-mic-port" />
          <div className="rad-plate" />
          <div className="rad-screw rad-screw--tl" />
          <div className="rad-screw rad-screw--tr" />
          <div className="rad-screw rad-screw--bl" />
          <div className="rad-screw rad-screw--br" />
        </div>
        <div className="rad-antenna-collar" {...drag} />
      </div>
      {hotspot("knobs", props.knobs)}
      {hotspot("emergency", props.emergency)}
      {hotspot("screen", props.screen)}
      {hotspot("nav", props.nav)}
      {hotspot("keypad", props.keypad)}
      {hotspot("ptt", props.ptt)}
      <div className="rad-leds">
        <Lamp kind="tx" label="TX" on={props.txActive} />
        <Lamp kind="rx" label="RX" on={props.rxActive} />
        <Lamp kind="mic" label="MIC" on={props.micLive} />
      </div>
    </div>
  );
}
