import type { ScreenOf } from "./screenState";
import { setupState } from "./testing/screens";
import { setupLevelBar, setupText, withMicSerial } from "./setupText";

describe("set-up texts", () => {
  const base = setupState({ deviceLabel: "Headset Microphone (Arctis 7 Chat)", deviceCount: 2 });
  const one = { n: 1, of: 3 };

  it.each([
    ["HELLO IN", { n: 1, of: 3 }, "HELLO IN MIC 1/3"],
    ["HELLO IN", { n: 10, of: 12 }, "MIC 10/12"],
    ["HELLO IN", undefined, "SAY HELLO IN"],
  ])("withMicSerial(SAY HELLO IN, %s, %j) is %s", (short, serial, text) =>
    expect(withMicSerial("SAY HELLO IN", short, serial)).toBe(text),
  );

  it.each<[string, Partial<ScreenOf<"setup">>, [string, string, string]]>([
    ["no microphones", { deviceCount: 0, micView: { phase: "opening" } }, ["NO MIC", "", "UP/DN=RETRY  OK=NEXT"]],
    ["no view", {}, ["HEADSET", "Headset Microphone (Arctis 7 Chat)", "UP/DN=MIC  OK=KEEP"]],
    ["opening", { micView: { phase: "opening" } }, ["OPENING", "MICS", ""]],
    ["opening a probe", { micView: { phase: "opening", serial: one } }, ["OPENING", "MIC 1/3", ""]],
    ["measuring", { micView: { phase: "measuring", serial: one } }, ["GET READY", "QUIET MIC 1/3", ""]],
    ["first count-down", { micView: { phase: "countdown", digit: 3, round: 1 } }, ["3", "SAY HELLO IN", ""]],
    ["count-down again", { micView: { phase: "countdown", digit: 2, round: 1, again: true } }, ["2", "ONCE MORE IN", ""]],
    ["second round", { micView: { phase: "countdown", digit: 1, round: 2, serial: one } }, ["1", "AGAIN IN MIC 1/3", ""]],
    ["listening", { micView: { phase: "listening", level: 40 } }, ["SAY HELLO", "NOW", ""]],
    ["after", { micView: { phase: "after" } }, ["THANKS", "STAY QUIET", ""]],
    ["found", { micView: { phase: "found", deviceId: "d", label: "Podcast Mic 2" } }, ["GOT IT", "PODCAST 2", "OK=KEEP  UP/DN=OTHER"]],
    ["stalled", { micView: { phase: "silent", why: "stalled" } }, ["TRY AGAIN", "SCREEN STALLED", "OK=RETRY  UP/DN=PICK"]],
    ["silent", { micView: { phase: "silent" } }, ["CAN'T HEAR", "YOU - CHECK MUTE", "OK=RETRY  UP/DN=PICK"]],
    ["manual", { micView: { phase: "manual", level: null } }, ["HEADSET", "Headset Microph\u2026", "UP/DN=MIC  OK=KEEP"]],
    ["key capture", { step: "ptt", capturing: true }, ["TALK KEY?", "PRESS ANY KEY", "OK KEEPS T"]],
    ["key kept", { step: "ptt", bindingLabel: "MOUSE 4" }, ["MOUSE 4", "", "OK KEEPS MOUSE 4"]],
    ["done, short key", { step: "done", bindingLabel: "F13" }, ["ALL SET", "HOLD F13 TO TALK", "CTRL+SHIFT+R HIDES"]],
    ["done, long key", { step: "done", bindingLabel: "LALT" }, ["ALL SET", "HOLD TO TALK", "CTRL+SHIFT+R HIDES"]],
    ["done, outside the shell", { step: "done", bindingLabel: null, toggleLabel: null }, ["ALL SET", "HOLD PTT TO TALK", "PTT IS ON THE LEFT"]],
  ])("%s", (_name, patch, [main, sub, foot]) => {
    expect(setupText({ ...base, ...patch })).toEqual({ main, sub, foot });
  });

  it.each<[string, Partial<ScreenOf<"setup">>, ReturnType<typeof setupLevelBar>]>([
    ["listening puts the bar in the foot", { micView: { phase: "listening", level: 40 } }, { pct: 40, place: "foot" }],
    ["manual with a level puts it in the body", { micView: { phase: "manual", level: 0 } }, { pct: 0, place: "body" }],
    ["manual without a level has none", { micView: { phase: "manual", level: null } }, null],
    ["no microphones has none", { deviceCount: 0, micView: { phase: "listening", level: 40 } }, null],
    ["another step has none", { step: "ptt", micView: { phase: "listening", level: 40 } }, null],
    ["no view has none", {}, null],
  ])("%s", (_name, patch, bar) => expect(setupLevelBar({ ...base, ...patch })).toEqual(bar));
});
