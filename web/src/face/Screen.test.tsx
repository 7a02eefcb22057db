import { render } from "@testing-library/react";
import { LEGACY_CHANNEL_PLAN, type AdjustInfo, type MenuRecord, type ScreenState, type TunedData } from "../screen/screenState";
import { Screen, type ScreenProps } from "./Screen";
import { MENU, setupState, TUNED } from "../screen/testing/screens";

const tuned: TunedData = { ...TUNED, secure: true, authorized: true };
const idle: ScreenState = { kind: "idle", tuned, callsign: "UNIT", pttLabel: "T", notice: null, presets: LEGACY_CHANNEL_PLAN };
const denied: ScreenState = { kind: "denied", tuned, reason: "busy" };
const menu: MenuRecord = { ...MENU, selected: "device", micLevelPct: null };

function draw(props: ScreenProps) {
  const { container } = render(<Screen {...props} />);
  const root = container.firstElementChild as HTMLElement;
  const q = (sel: string) => root.querySelector<HTMLElement>(sel);
  const all = (sel: string) => [...root.querySelectorAll<HTMLElement>(sel)];
  return { root, q, all, text: (sel: string) => q(sel)?.textContent ?? null };
}

describe("Screen", () => {
  it("draws the element tree with the top line, body and foot", () => {
    const { root, q, text } = draw({ state: idle, version: "1.4.2" });
    expect(root.className).toBe("rad-screen");
    expect(root.getAttribute("role")).toBe("status");
    expect(root.getAttribute("aria-live")).toBe("polite");
    expect([...root.children].map((e) => e.className)).toEqual(["rad-screen__inner", "rad-screen__grid"]);
    expect(q(".rad-screen__grid")!.getAttribute("aria-hidden")).toBe("true");
    expect([...q(".rad-screen__inner")!.children].map((e) => e.className)).toEqual(["rad-lcd-top", "rad-lcd-body", "rad-lcd-foot"]);
    expect([...q(".rad-lcd-top")!.children].map((e) => e.className)).toEqual(["rad-lcd-tag", "rad-lcd-flags", "rad-lcd-ver"]);
    expect(text(".rad-lcd-tag")).toBe("UNIT");
    expect(q(".rad-lcd-main")!.className).toBe("rad-lcd-main rad-lcd-main--sm");
    expect(text(".rad-lcd-main")).toBe("LEO RTO");
    expect(text(".rad-lcd-sub")).toBe("106.900");
    expect(text(".rad-lcd-foot")).toBe("PRESS T TO TALK");
    expect(q(".rad-lcd-ver")!.getAttribute("aria-label")).toBe("Version 1.4.2");
    expect(text(".rad-lcd-ver")).toBe("1.4.2");
  });

  it("draws the secure mark as the padlock and its word", () => {
    const { q, all } = draw({ state: idle });
    const flags = q(".rad-lcd-flags")!;
    const lock = flags.querySelector("svg.rad-lock")!;
    expect(lock.getAttribute("viewBox")).toBe("0 0 10 12");
    expect(lock.getAttribute("aria-hidden")).toBe("true");
    expect(lock.getAttribute("focusable")).toBe("false");
    expect(lock.querySelector("path")!.getAttribute("d")).toBe("M3 5.2V3.6a2 2 0 0 1 4 0v1.6");
    expect(lock.querySelector("rect")!.getAttribute("width")).toBe("7.2");
    expect(flags.textContent).toBe("SECURE");
    expect(all(".rad-lcd-emer")).toEqual([]);
  });

  it("has no version element without version and code, and a code replaces the version", () => {
    expect(draw({ state: idle }).q(".rad-lcd-ver")).toBeNull();
    const { q } = draw({ state: { kind: "offline", lastFreqKhz: 106900 }, version: "1.4.2" });
    expect(q(".rad-lcd-ver")!.textContent).toBe("E20");
    expect(q(".rad-lcd-ver")!.getAttribute("aria-label")).toBe("Error code E20");
  });

  it("puts DEV before DEAF before the flag mark", () => {
    const { q } = draw({ state: { kind: "rx", tuned, speakers: ["A"], emergency: true }, devOrigin: true, deafened: true });
    expect([...q(".rad-lcd-flags")!.children].map((e) => `${e.className}:${e.textContent}`)).toEqual([
      "rad-lcd-dev:DEV",
      "rad-lcd-deaf:DEAF",
      "rad-lcd-emer:EMER",
    ]);
  });

  it.each<[string, ScreenState, string]>([
    ["denied", denied, "rad-screen is-flashing"],
    ["nomic", { kind: "nomic", tuned, callsign: "", code: "E13" }, "rad-screen is-warning"],
    ["emergency", { kind: "emergency", tuned, cadNotified: true, callsign: "UNIT" }, "rad-screen is-emergency"],
    ["offline", { kind: "offline", lastFreqKhz: null }, "rad-screen is-offline"],
  ])("gives the %s panel its state class", (_name, state, cls) => expect(draw({ state }).root.className).toBe(cls));

  it("draws a main-only body without a second line, and keeps an empty second line of a main+sub body", () => {
    const busy = draw({ state: denied });
    expect(busy.text(".rad-lcd-main")).toBe("BUSY");
    expect(busy.q(".rad-lcd-main")!.className).toBe("rad-lcd-main");
    expect(busy.q(".rad-lcd-sub")).toBeNull();
    const rx = draw({ state: { kind: "rx", tuned, speakers: [], emergency: false } });
    expect(rx.text(".rad-lcd-main")).toBe("RX");
    expect(rx.q(".rad-lcd-sub")!.textContent).toBe("");
  });

  describe("knob overlay", () => {
    const vol: AdjustInfo = { kind: "vol", pct: 80 };
    const ch: AdjustInfo = { kind: "ch", label: "LEO RTO", freq: "106.900", index: 1, count: 4 };

    it("shows a volume change large with a level bar, over a steady panel that keeps the error code", () => {
      const { root, q, text } = draw({ state: denied, adjust: vol });
      expect(root.className).toBe("rad-screen");
      expect(text(".rad-lcd-tag")).toBe("LEO RTO");
      expect(q(".rad-lcd-flags")!.children.length).toBe(0);
      expect(q(".rad-lcd-main")!.className).toBe("rad-lcd-main");
      expect(text(".rad-lcd-main")).toBe("VOLUME");
      expect(text(".rad-lcd-sub")).toBe("80%");
      const bar = q(".rad-lcd-foot .rad-lcd-bar")!;
      expect(bar.getAttribute("role")).toBe("progressbar");
      expect(bar.getAttribute("aria-label")).toBe("Volume");
      expect(bar.getAttribute("aria-valuenow")).toBe("80");
      expect([bar.getAttribute("aria-valuemin"), bar.getAttribute("aria-valuemax")]).toEqual(["0", "100"]);
      expect((bar.firstElementChild as HTMLElement).style.width).toBe("80%");
      expect(text(".rad-lcd-ver")).toBe("E31");
    });

    it("shows a channel change small with its frequency and position", () => {
      const { q, text } = draw({ state: idle, adjust: ch });
      expect(q(".rad-lcd-main")!.className).toBe("rad-lcd-main rad-lcd-main--sm");
      expect(text(".rad-lcd-main")).toBe("LEO RTO");
      expect(text(".rad-lcd-sub")).toBe("106.900");
      expect(text(".rad-lcd-foot")).toBe("CHANNEL 1 OF 4");
    });

    it.each<[string, ScreenState]>([
      ["tx", { kind: "tx", tuned, elapsedSeconds: 3, emergency: false, pttLabel: "T" }],
      ["emergency", { kind: "emergency", tuned, cadNotified: false, callsign: "UNIT" }],
      ["emergency rx", { kind: "rx", tuned, speakers: ["A"], emergency: true }],
      ["pairing", { kind: "pairing", code: "K7Q", requested: true, url: null }],
      ["setup", setupState({ step: "done" })],
    ])("is ignored over %s", (_name, state) => {
      const plain = render(<Screen state={state} />).container.innerHTML;
      expect(render(<Screen state={state} adjust={vol} />).container.innerHTML).toBe(plain);
    });
  });

  describe("speaker list", () => {
    const rx = (speakers: string[]) => draw({ state: { kind: "rx", tuned, speakers, emergency: false } });

    it("shows one callsign as the second line", () => {
      const { text, q } = rx(["2L14"]);
      expect(text(".rad-lcd-sub")).toBe("2L14");
      expect(q(".rad-lcd-speakers")).toBeNull();
    });

    it.each([
      [["A", "B"], ["A", "B"]],
      [["A", "B", "C", "D"], ["A", "B", "C", "D"]],
      [["A", "B", "C", "D", "E"], ["A", "B", "C", "D", "+1 MORE"]],
      [["A", "B", "C", "D", "E", "F"], ["A", "B", "C", "D", "+2 MORE"]],
    ])("lists %j", (speakers, items) => {
      const { q, all, text } = rx(speakers);
      expect(text(".rad-lcd-main")).toBe("RX");
      expect(q(".rad-lcd-sub")).toBeNull();
      expect(all(".rad-lcd-speakers > li").map((li) => li.textContent)).toEqual(items);
      expect(all(".rad-lcd-speaker--more").map((li) => li.className)).toEqual(
        speakers.length > 4 ? ["rad-lcd-speaker rad-lcd-speaker--more"] : [],
      );
    });
  });

  describe("menu rows", () => {
    it("draws every row in order with the selected one marked", () => {
      const { all, text } = draw({ state: { kind: "menu", menu: { ...menu, foot: "" } } });
      expect(text(".rad-lcd-tag")).toBe("MENU");
      const rows = all(".rad-lcd-rows > li");
      expect(rows.map((r) => [...r.children].map((c) => c.textContent))).toEqual([
        [" ", "VOL", "80"],
        [">", "MIC", "HEADSET"],
        [" ", "PTT", "T"],
        [" ", "CHANNEL", "LEO RTO"],
        [" ", "FX", "LIGHT"],
        [" ", "SETUP", "RUN"],
        [" ", "COMM", "BLUE LINE"],
      ]);
      expect(rows.map((r) => r.className)).toEqual(["rad-lcd-row", "rad-lcd-row is-selected", ...Array(5).fill("rad-lcd-row")]);
      expect([...rows[0]!.children].map((c) => c.className)).toEqual(["rad-lcd-row__mark", "rad-lcd-row__key", "rad-lcd-row__val"]);
    });

    it.each<[string, Partial<MenuRecord>, string | null]>([
      ["a level of 0 draws an empty bar", { micLevelPct: 0 }, "0"],
      ["a level of 35 draws it", { micLevelPct: 35 }, "35"],
      ["a level of null draws none", { micLevelPct: null }, null],
      ["an absent level draws none", { micLevelPct: undefined }, null],
      ["another row draws none", { micLevelPct: 35, selected: "ptt" }, null],
    ])("%s", (_name, patch, value) => {
      const bar = draw({ state: { kind: "menu", menu: { ...menu, ...patch } } }).q(".rad-lcd-body .rad-lcd-bar");
      expect(bar?.getAttribute("aria-valuenow") ?? null).toBe(value);
      if (bar) {
        expect(bar.getAttribute("aria-label")).toBe("Microphone level");
        expect((bar.parentElement as HTMLElement).style.marginTop).toBe("4px");
      }
    });
  });

  describe("pairing code", () => {
    it("shows APPROVE IN under the code when there is no address", () => {
      const { q, text } = draw({ state: { kind: "pairing", code: "K7Q-2MX", requested: true, url: null } });
      expect(q(".rad-lcd-main")!.className).toBe("rad-lcd-main rad-lcd-main--sm");
      expect(text(".rad-lcd-main")).toBe("K7Q-2MX");
      expect(text(".rad-lcd-sub")).toBe("APPROVE IN");
      expect(q(".rad-lcd-link")).toBeNull();
    });

    it("makes the code a link to the approval address in a new browsing context", () => {
      const { q } = draw({ state: { kind: "pairing", code: "K7Q-2MX", requested: true, url: "https://cad.example/approve?c=1" } });
      const link = q("a.rad-lcd-link")!;
      expect(link.getAttribute("href")).toBe("https://cad.example/approve?c=1");
      expect(link.getAttribute("target")).toBe("_blank");
      expect(link.getAttribute("rel")).toBe("noopener noreferrer");
      expect(link.querySelector(".rad-lcd-main.rad-lcd-main--sm")!.textContent).toBe("K7Q-2MX");
      expect(q(".rad-lcd-sub")).toBeNull();
      // The page did not open by itself: its address is there to be typed, outside the link.
      expect(q(".rad-lcd-addr")!.textContent).toBe("cad.example/approve");
      expect(link.contains(q(".rad-lcd-addr"))).toBe(false);
    });
  });

  describe("set-up screen and the long-text rule", () => {
    const setup = (patch: Partial<Extract<ScreenState, { kind: "setup" }>>) =>
      draw({ state: setupState({ step: "ptt", ...patch }) });

    it.each([
      ["3", "rad-lcd-main", ""],
      ["TALK KEY?", "rad-lcd-main rad-lcd-main--sm", ""],
      ["ABCDEFGHIJ", "rad-lcd-main rad-lcd-main--sm", ""],
      ["ABCDEFGHIJK", "rad-lcd-main rad-lcd-main--sm", "21px"],
      ["ABCDEFGHIJKL", "rad-lcd-main rad-lcd-main--sm", "20px"],
      ["NUMPAD DIVIDE", "rad-lcd-main rad-lcd-main--sm", "18px"],
      ["ABCDEFGHIJKLMN", "rad-lcd-main rad-lcd-main--sm", "17px"],
      ["ABCDEFGHIJKLMNOP", "rad-lcd-main rad-lcd-main--sm", "15px"],
      ["ABCDEFGHIJKLMNOPQRS", "rad-lcd-main rad-lcd-main--sm", "12px"],
      ["ABCDEFGHIJKLMNOPQRST", "rad-lcd-main rad-lcd-main--sm", "11px"],
      ["ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "rad-lcd-main rad-lcd-main--sm", "11px"],
    ])("fits %s", (label, cls, size) => {
      const main = setup({ bindingLabel: label }).q(".rad-lcd-main")!;
      expect(main.textContent).toBe(label);
      expect(main.className).toBe(cls);
      expect(main.style.fontSize).toBe(size);
    });

    it("fits a count-down digit large", () => {
      const main = setup({ step: "mic", micView: { phase: "countdown", digit: 3, round: 1 } }).q(".rad-lcd-main")!;
      expect([main.textContent, main.className]).toEqual(["3", "rad-lcd-main"]);
    });

    it("leaves out an empty second line and shows one that is set", () => {
      expect(setup({}).q(".rad-lcd-sub")).toBeNull();
      expect(setup({ capturing: true }).text(".rad-lcd-sub")).toBe("PRESS ANY KEY");
    });

    it("puts the level bar in the foot while listening and in the body in manual choice", () => {
      const listening = setup({ step: "mic", micView: { phase: "listening", level: 42 } });
      expect(listening.q(".rad-lcd-foot .rad-lcd-bar")!.getAttribute("aria-valuenow")).toBe("42");
      expect(listening.q(".rad-lcd-foot .rad-lcd-bar")!.getAttribute("aria-label")).toBe("Microphone level");
      expect(listening.q(".rad-lcd-body .rad-lcd-bar")).toBeNull();
      const manual = setup({ step: "mic", micView: { phase: "manual", level: 7 } });
      expect(manual.q(".rad-lcd-body .rad-lcd-bar")!.getAttribute("aria-valuenow")).toBe("7");
      expect(manual.text(".rad-lcd-foot")).toBe("UP/DN=MIC  OK=KEEP");
    });
  });

  it("keeps the double spaces of the entry foot", () => {
    expect(draw({ state: { kind: "entry", digits: "1", error: null } }).text(".rad-lcd-foot")).toBe("# SEND  * CLR");
  });

  it("raises the text model's error for an unknown kind", () => {
    const bogus = { kind: "bogus" } as unknown as ScreenState;
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Screen state={bogus} />)).toThrow('unhandled screen state: {"kind":"bogus"}');
    vi.restoreAllMocks();
  });
});
