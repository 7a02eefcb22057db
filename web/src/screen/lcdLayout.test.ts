import { LEGACY_CHANNEL_PLAN, type Notice, type ScreenOf, type ScreenState, type TunedData } from "./screenState";
import { MENU, setupState, TUNED as tuned } from "./testing/screens";
import { DEAFENED_NOTICE, HEARING_ALL_NOTICE, mutedNotice } from "./notices";
import { approvalAddress, screenErrorCode, screenLayout, type LcdLayout } from "./lcdLayout";

const secure: TunedData = { ...tuned, secure: true, authorized: true };
const idle = (notice: Notice | null): ScreenOf<"idle"> => ({
  kind: "idle",
  tuned,
  callsign: "UNIT",
  pttLabel: "T",
  notice,
  presets: LEGACY_CHANNEL_PLAN,
});

/** Compact view of a layout: [tag, main, sub, foot, panel], sub null when the body has none. */
function lines(l: LcdLayout): [string, string, string | null, string, string] {
  const b = l.body;
  const main = "main" in b ? b.main : b.form === "pairingCode" ? b.code : b.form;
  const sub = "sub" in b ? b.sub : null;
  const foot = typeof l.foot === "string" ? l.foot : `bar ${l.foot.bar}`;
  return [l.tag, main, sub, foot, l.panelClass];
}

describe("worked screens", () => {
  it.each<[string, ScreenState, [string, string, string | null, string, string], boolean | null, string | null]>([
    ["idle", idle(null), ["UNIT", "LEO RTO", "106.900", "PRESS T TO TALK", ""], true, null],
    ["idle deafened", idle(DEAFENED_NOTICE), ["UNIT", "LEO RTO", "DEAFENED", "DISPATCH ONLY", ""], true, null],
    ["tx 42.3 s", { kind: "tx", tuned, elapsedSeconds: 42.3, emergency: false, pttLabel: "T" }, ["LEO RTO", "TX", "0:42", "CUTOFF IN 3", " is-warning"], false, null],
    ["rx 2L14", { kind: "rx", tuned, speakers: ["2L14"], emergency: false }, ["LEO RTO", "RX", null, "106.900", ""], null, null],
    ["denied busy", { kind: "denied", tuned, reason: "busy" }, ["LEO RTO", "BUSY", null, "106.900", " is-flashing"], false, "E31"],
    ["offline", { kind: "offline", lastFreqKhz: 106900 }, ["LINK", "NO SIGNAL", "RECONNECTING", "106.900", " is-offline"], true, "E20"],
  ])("%s", (_name, state, want, small, code) => {
    const l = screenLayout(state);
    expect(lines(l)).toEqual(want);
    if (small !== null) expect("small" in l.body && l.body.small).toBe(small);
    expect(l.flag).toBeNull();
    expect(screenErrorCode(state)).toBe(code);
  });
});

describe("every kind", () => {
  it.each<[string, ScreenState, [string, string, string | null, string, string], string | null]>([
    ["idle, hearing all", idle(HEARING_ALL_NOTICE), ["UNIT", "LEO RTO", "HEARING ALL", "PRESS T TO TALK", ""], null],
    ["idle, muted", idle(mutedNotice(65)), ["UNIT", "LEO RTO", "MUTED - DISPATCH", "BACK IN 1:05", ""], null],
    ["idle, mic ready", idle({ foot: "MIC READY" }), ["UNIT", "LEO RTO", "106.900", "MIC READY", ""], null],
    ["whisper", { kind: "whisper", tuned }, ["LEO RTO", "DISPATCH", "PRIVATE", "ONLY YOU CAN HEAR", ""], null],
    ["tx under 40 s", { kind: "tx", tuned, elapsedSeconds: 12, emergency: false, pttLabel: "T" }, ["LEO RTO", "TX", "0:12", "PRESS T TO STOP", ""], null],
    // Outside the desktop shell there is no talk key: the feet name the button that talks.
    ["idle, no talk key", { ...idle(null), pttLabel: null }, ["UNIT", "LEO RTO", "106.900", "HOLD PTT TO TALK", ""], null],
    ["tx, no talk key", { kind: "tx", tuned, elapsedSeconds: 12, emergency: false, pttLabel: null }, ["LEO RTO", "TX", "0:12", "RELEASE PTT TO STOP", ""], null],
    ["emergency rx", { kind: "rx", tuned, speakers: [], emergency: true }, ["LEO RTO", "RX", null, "106.900", " is-emergency"], null],
    ["rx deafened, not heard", { kind: "rx", tuned, speakers: ["2L14"], emergency: false, unheard: true }, ["LEO RTO", "BUSY", null, "DEAFENED", ""], null],
    ["emergency rx deafened, not heard", { kind: "rx", tuned, speakers: [], emergency: true, unheard: true }, ["LEO RTO", "BUSY", null, "DEAFENED", " is-emergency"], null],
    ["denied no_access", { kind: "denied", tuned, reason: "no_access" }, ["LEO RTO", "NOT ALLOWED", "WRONG DEPT", "106.900", " is-flashing"], "E30"],
    ["denied muted", { kind: "denied", tuned, reason: "muted" }, ["LEO RTO", "MUTED", null, "106.900", " is-flashing"], null],
    ["denied no_target", { kind: "denied", tuned, reason: "no_target" }, ["LEO RTO", "NOT SENT", null, "106.900", " is-flashing"], null],
    ["denied other", { kind: "denied", tuned, reason: "floor_locked" }, ["LEO RTO", "floor_locked", null, "106.900", " is-flashing"], "E30"],
    ["entry", { kind: "entry", digits: "1069", error: null }, ["ENTER", "106.9--", null, "# SEND  * CLR", ""], null],
    ["entry refused", { kind: "entry", digits: "0699", error: "NOT A CHANNEL" }, ["ENTER", "069.9--", null, "NOT A CHANNEL", " is-flashing"], null],
    ["emergency", { kind: "emergency", tuned, cadNotified: false, callsign: "2L14" }, ["LEO RTO", "EMER", "NOBODY ON DUTY", "2L14", " is-emergency"], null],
    ["nomic", { kind: "nomic", tuned, callsign: "UNIT", code: "E12" }, ["LEO RTO", "NO MIC", "ALLOW MIC ACCESS", "LISTEN ONLY", " is-warning"], "E12"],
    ["pairing code", { kind: "pairing", code: "K7Q-2MX", requested: true, url: null }, ["PAIR", "K7Q-2MX", null, "YOUR BROWSER", ""], null],
    ["pairing link", { kind: "pairing", code: "K7Q-2MX", requested: true, url: "https://x/a", adding: true }, ["ADD", "K7Q-2MX", null, "TAP CODE TO APPROVE", ""], null],
    ["pairing unreachable", { kind: "pairing", code: null, requested: true, url: null }, ["PAIR", "CAN'T REACH", "CAD SERVER", "CLICK TO RETRY", ""], "E40"],
    ["pairing start", { kind: "pairing", code: null, requested: false, url: null }, ["PAIR", "PAIRING", "GETTING CODE", "CLICK TO RETRY", ""], null],
    ["server refused, http", { kind: "server_refused", reason: "not_https" }, ["LINK", "BAD SERVER", "NOT HTTPS", "CHECK cadOrigin", ""], null],
    ["server refused, no address", { kind: "server_refused", reason: "not_a_url" }, ["LINK", "BAD SERVER", "NOT AN ADDRESS", "CHECK cadOrigin", ""], null],
    ["settings unread", { kind: "settings_unread" }, ["SYS", "CAN'T READ", "SETTINGS", "IN USE - RETRYING", ""], null],
    ["linking", { kind: "linking", phase: "connecting" }, ["LINK", "CONNECTING", null, "STANDBY", ""], null],
    ["tuning", { kind: "linking", phase: "tuning" }, ["LINK", "TUNING", null, "STANDBY", ""], null],
    ["every channel refused", { kind: "linking", phase: "refused" }, ["LINK", "NOT A CHANNEL", null, "KEYPAD OR MENU", ""], null],
    ["blocked not_paired", { kind: "blocked", reason: "not_paired" }, ["TX", "NOT PAIRED", null, "OPEN MENU", " is-flashing"], "E21"],
    ["blocked no_link", { kind: "blocked", reason: "no_link" }, ["TX", "RECONNECTING", null, "ONE MOMENT", " is-flashing"], "E22"],
    ["blocked no_channel", { kind: "blocked", reason: "no_channel" }, ["TX", "TUNING", null, "ONE MOMENT", " is-flashing"], "E23"],
    ["offline, never tuned", { kind: "offline", lastFreqKhz: null }, ["LINK", "NO SIGNAL", "RECONNECTING", "", " is-offline"], "E20"],
    ["open elsewhere", { kind: "offline", lastFreqKhz: 106900, elsewhere: true }, ["LINK", "OPEN", "ELSEWHERE", "RELOAD TO USE HERE", " is-offline"], null],
    ["update", { kind: "update", version: "1.5.0", auto: false }, ["SYS", "UPDATE", null, "v1.5.0 - REINSTALL", ""], null],
  ])("%s", (_name, state, want, code) => {
    expect(lines(screenLayout(state))).toEqual(want);
    expect(screenErrorCode(state)).toBe(code);
  });

  it("sizes the main line by its length where the table says so", () => {
    const small = (s: ScreenState) => {
      const b = screenLayout(s).body;
      return "small" in b ? b.small : null;
    };
    expect(small({ kind: "denied", tuned, reason: "no_access" })).toBe(true);
    expect(small({ kind: "blocked", reason: "no_channel" })).toBe(false);
    expect(small({ kind: "blocked", reason: "no_link" })).toBe(true);
    expect(small({ kind: "whisper", tuned })).toBe(true);
    expect(small({ kind: "linking", phase: "tuning" })).toBe(true);
    expect(small({ kind: "pairing", code: null, requested: false, url: null })).toBe(false);
    expect(small({ ...idle(null), presets: [] })).toBe(true);
  });

  it("gives the secure mark only on a secure channel, and EMER on emergencies", () => {
    expect(screenLayout({ kind: "whisper", tuned: secure }).flag).toEqual({ kind: "secure", text: "SECURE" });
    expect(screenLayout({ kind: "nomic", tuned: { ...secure, authorized: false }, callsign: "", code: "E13" }).flag).toEqual({
      kind: "secure",
      text: "NOT ALLOWED",
    });
    expect(screenLayout({ kind: "rx", tuned: secure, speakers: [], emergency: true }).flag).toEqual({ kind: "emer" });
    expect(screenLayout({ kind: "tx", tuned: secure, elapsedSeconds: 0, emergency: true, pttLabel: "T" }).flag).toEqual({ kind: "emer" });
    expect(screenLayout({ kind: "emergency", tuned, cadNotified: true, callsign: "" }).flag).toEqual({ kind: "emer" });
    expect(screenLayout({ kind: "entry", digits: "1", error: null }).flag).toBeNull();
  });

  it("uses the server's frequency text when it has one", () => {
    expect(screenLayout({ kind: "rx", tuned: { ...tuned, freq: "106.90" }, speakers: [], emergency: false }).foot).toBe("106.90");
  });

  it("takes the menu's foot, empty when absent", () => {
    const menu = MENU;
    expect(screenLayout({ kind: "menu", menu })).toMatchObject({ tag: "MENU", flag: null, foot: "", panelClass: "" });
    expect(screenLayout({ kind: "menu", menu: { ...menu, foot: "IN USE" } }).foot).toBe("IN USE");
  });

  it("places the set-up level bar in the foot while listening and in the body in manual choice", () => {
    expect(screenLayout(setupState({ micView: { phase: "listening", level: 55 } }))).toMatchObject({
      tag: "SETUP",
      body: { form: "setup", main: "SAY HELLO", sub: "NOW", bar: null },
      foot: { bar: 55, label: "Microphone level" },
    });
    expect(screenLayout(setupState({ micView: { phase: "manual", level: 12 } }))).toMatchObject({
      body: { form: "setup", main: "PODCAST 2", sub: "Podcast Mic 2", bar: 12 },
      foot: "UP/DN=MIC  OK=KEEP",
    });
  });

  it("refuses a kind outside the table with the state as JSON", () => {
    const bogus = { kind: "bogus", x: 1 } as unknown as ScreenState;
    expect(() => screenLayout(bogus)).toThrow('unhandled screen state: {"kind":"bogus","x":1}');
  });
});

describe("approvalAddress", () => {
  it.each([
    ["https://dispatch.quenvale.net/radio/pair?code=K7Q2MX&pick=1", "dispatch.quenvale.net/radio/pair"],
    ["http://127.0.0.1:8080/radio/pair?code=A", "127.0.0.1:8080/radio/pair"],
    ["https://cad.example/Sub/Path#x", "cad.example/Sub/Path"],
  ])("%s reads %s", (url, address) => {
    expect(approvalAddress(url)).toBe(address);
  });
});
