import { setupState, TUNED as tuned } from "./testing/screens";
import { adjustOverlayAllowed, isEmergencyScreen, isRxScreen, isTxScreen, pttAllowed } from "./screenPredicates";

describe("predicates", () => {
  const rx = (emergency: boolean) => ({ kind: "rx", tuned, speakers: [], emergency }) as const;
  const tx = (emergency: boolean) => ({ kind: "tx", tuned, elapsedSeconds: 1, emergency, pttLabel: "T" }) as const;
  const states = [
    ["rx", rx(false), { overlay: true, ptt: true, tx: false, rx: true, emer: false }],
    ["emergency rx", rx(true), { overlay: false, ptt: true, tx: false, rx: true, emer: true }],
    ["rx not heard (deafened)", { ...rx(false), unheard: true }, { overlay: true, ptt: true, tx: false, rx: false, emer: false }],
    ["tx", tx(false), { overlay: false, ptt: true, tx: true, rx: false, emer: false }],
    ["emergency tx", tx(true), { overlay: false, ptt: true, tx: true, rx: false, emer: true }],
    ["emergency", { kind: "emergency", tuned, cadNotified: true, callsign: "U" }, { overlay: false, ptt: true, tx: false, rx: false, emer: true }],
    ["pairing", { kind: "pairing", code: null, requested: false, url: null }, { overlay: false, ptt: true, tx: false, rx: false, emer: false }],
    ["nomic", { kind: "nomic", tuned, callsign: "U", code: "E12" }, { overlay: true, ptt: false, tx: false, rx: false, emer: false }],
    ["denied", { kind: "denied", tuned, reason: "busy" }, { overlay: true, ptt: true, tx: false, rx: false, emer: false }],
    ["offline", { kind: "offline", lastFreqKhz: null }, { overlay: true, ptt: true, tx: false, rx: false, emer: false }],
  ] as const;

  it.each(states)("%s", (_name, state, want) => {
    expect({
      overlay: adjustOverlayAllowed(state),
      ptt: pttAllowed(state),
      tx: isTxScreen(state),
      rx: isRxScreen(state),
      emer: isEmergencyScreen(state),
    }).toEqual(want);
  });

  it("refuses the knob overlay on the set-up screen", () => {
    expect(adjustOverlayAllowed(setupState({ step: "done" }))).toBe(false);
  });
});
