import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ScreenState } from "../screen/screenState";
import { FIXTURE_SCREENS, fixtureActions } from "./preview/fixtures";
import { EMPTY_RECT, HIT_SELECTOR, measureHitRect, type HitRect } from "./hitRect";
import { DRAG_REGION_ATTRIBUTE, RadioChassis } from "./RadioChassis";
import { RadioFace, type RadioFaceProps } from "./RadioFace";

afterEach(cleanup);

type Box = { left: number; top: number; width: number; height: number };
const rectOf = ({ left, top, width, height }: Box) => DOMRect.fromRect({ x: left, y: top, width, height });

function tree(boxes: Record<string, Box>, rootBox: Box = { left: 0, top: 0, width: 0, height: 0 }) {
  const root = document.createElement("div");
  root.getBoundingClientRect = () => rectOf(rootBox);
  for (const [cls, box] of Object.entries(boxes)) {
    const el = document.createElement("div");
    el.className = cls;
    el.getBoundingClientRect = () => rectOf(box);
    root.append(el);
  }
  return root;
}

describe("measureHitRect", () => {
  it("widens fractional edges to whole pixels and leaves out parts that are not laid out", () => {
    const root = tree({
      "rad-chassis": { left: 10.4, top: 66, width: 219.8, height: 584 },
      "rad-antenna-tip": { left: 28.4, top: 2.5, width: 5, height: 5 },
      "rad-antenna-whip": { left: 0, top: 0, width: 0, height: 62 },
    });
    expect(measureHitRect(root)).toEqual({
      x: 10,
      y: 2,
      width: 221,
      height: 648,
      parts: [
        { x: 10, y: 66, width: 221, height: 584 },
        { x: 28, y: 2, width: 6, height: 6 },
      ],
    });
  });

  it("is empty when no part is laid out, and the root's own box without any part", () => {
    expect(measureHitRect(tree({ "rad-chassis": { left: 5, top: 5, width: 0, height: 0 } }))).toEqual(EMPTY_RECT);
    const box = { x: 1, y: 2, width: 3, height: 4 };
    expect(measureHitRect(tree({}, { left: 1, top: 2, width: 3, height: 4 }))).toEqual({ ...box, parts: [box] });
  });
});

// jsdom lays nothing out: give the outline parts the style sheet's boxes, offset by `top`.
function layOut(container: HTMLElement, top: () => number) {
  const boxes: Record<string, Box> = {
    "rad-chassis": { left: 0, top: 64, width: 220, height: 584 },
    "rad-antenna-whip": { left: 13, top: 4, width: 15, height: 62 },
    "rad-antenna-tip": { left: 18.4, top: 2, width: 5, height: 5 },
    "rad-antenna-collar": { left: 9, top: 46, width: 23, height: 26 },
  };
  for (const el of container.querySelectorAll<HTMLElement>(HIT_SELECTOR)) {
    const box = boxes[el.classList[0]!]!;
    el.getBoundingClientRect = () => rectOf({ ...box, top: box.top + top() });
  }
}

function chassis(props: { hidden?: boolean; locked?: boolean } = {}) {
  const onHitRect = vi.fn();
  const parts = { screen: null, knobs: null, emergency: null, nav: null, keypad: null, ptt: null };
  const flags = { micLive: true, txActive: false, rxActive: false, emergencyActive: false };
  const el = (p: typeof props) => <RadioChassis {...parts} {...flags} {...p} onHitRect={onHitRect} />;
  // Rendered hidden-less first so the boxes can be given before the first report that counts.
  const view = render(el({ locked: props.locked }));
  return { onHitRect, view, rerender: (p: typeof props) => view.rerender(el(p)) };
}

describe("RadioChassis", () => {
  it("reports the outline, moves it below the window while hidden, and repeats nothing unchanged", () => {
    let top = 0;
    const c = chassis();
    layOut(c.view.container, () => top);
    window.dispatchEvent(new Event("resize"));
    // The parts in document order: whip, tip, chassis, collar.
    const partTops = (dy: number) => [4, 2, 64, 46].map((y) => y + dy);
    const last = () => c.onHitRect.mock.lastCall![0] as HitRect;
    expect(last()).toMatchObject({ x: 0, y: 2, width: 220, height: 646 });
    expect(last().parts).toEqual([
      { x: 13, y: 4, width: 15, height: 62 },
      { x: 18, y: 2, width: 6, height: 5 },
      { x: 0, y: 64, width: 220, height: 584 },
      { x: 9, y: 46, width: 23, height: 26 },
    ]);
    const sent = c.onHitRect.mock.calls.length;
    window.dispatchEvent(new Event("resize"));
    fireEvent.transitionEnd(c.view.container.querySelector(".rad-chassis")!);
    expect(c.onHitRect).toHaveBeenCalledTimes(sent);

    // Hidden: the whole outline goes below the window at the change, parts and all.
    Object.defineProperty(window, "innerHeight", { value: 700, configurable: true });
    c.rerender({ hidden: true });
    expect(last()).toMatchObject({ x: 0, y: 700, width: 220, height: 646 });
    expect(last().parts.map((p) => p.y)).toEqual(partTops(698));
    top = 700;
    fireEvent.transitionEnd(c.view.container.querySelector(".rad-radio")!);
    expect(last()).toMatchObject({ x: 0, y: 702, width: 220, height: 646 });
    expect(last().parts.map((p) => p.y)).toEqual(partTops(700));
    expect(c.view.container.querySelector(".rad-radio")!.className).toBe("rad-radio is-hidden");
  });

  it("sends nothing while no part is laid out", () => {
    const c = chassis();
    expect(c.onHitRect).not.toHaveBeenCalled();
  });

  it.each([false, true])("locked %s: drag regions on the body and hot-spots only while unlocked", (locked) => {
    const c = chassis({ locked });
    const withDrag = [...c.view.container.querySelectorAll(`[${DRAG_REGION_ATTRIBUTE}]`)].map((e) => e.className);
    expect(withDrag).toEqual(
      locked
        ? []
        : [
            "rad-antenna-whip",
            "rad-antenna-tip",
            "rad-chassis",
            "rad-antenna-collar",
            ...["knobs", "emergency", "screen", "nav", "keypad", "ptt"].map((n) => `rad-hotspot rad-hs-${n}`),
          ],
    );
    expect(c.view.container.querySelector(".rad-radio")!.classList.contains("is-locked")).toBe(locked);
  });
});

function face(screenState: ScreenState, extra: Partial<RadioFaceProps> = {}) {
  return render(
    <RadioFace
      screen={screenState}
      entry=""
      volume={0.5}
      presets={FIXTURE_SCREENS.idle.presets}
      presetIndex={0}
      ptt={false}
      emergencyActive={false}
      micLive
      actions={fixtureActions()}
      {...extra}
    />,
  );
}

describe("RadioFace", () => {
  const lit = () => [...document.querySelectorAll(".rad-lamp.is-on")].map((l) => l.textContent);
  const disabled = (name: string) => (screen.getByRole("button", { name }) as HTMLButtonElement).disabled;

  it.each([
    ["tx", ["TX", "MIC"], false],
    ["rx", ["RX", "MIC"], false],
    ["emergency", ["MIC"], true],
    ["idle", ["MIC"], false],
  ] as const)("on the %s screen the lit lamps are %j, emergency look %s", (kind, lamps, emergencyLook) => {
    face(FIXTURE_SCREENS[kind], { ptt: true });
    expect(lit()).toEqual(lamps);
    expect(document.querySelector(".rad-radio")!.classList.contains("is-emergency")).toBe(emergencyLook);
  });

  it.each([
    ["nomic", true, false],
    ["offline", false, true],
    ["idle", false, false],
  ] as const)("on the %s screen: talk button disabled %s, emergency button disabled %s", (kind, talkOff, emerOff) => {
    face(FIXTURE_SCREENS[kind], { micLive: kind !== "nomic" });
    expect([disabled("Push to talk"), disabled("Emergency")]).toEqual([talkOff, emerOff]);
    expect(lit().includes("MIC")).toBe(kind !== "nomic");
  });

  it("places every control in its hot-spot", () => {
    face(FIXTURE_SCREENS.idle);
    const inside = (hs: string, selector: string) => !!document.querySelector(`.rad-hs-${hs} ${selector}`);
    expect(
      [
        ["screen", ".rad-screen"],
        ["knobs", ".rad-knob--vol"],
        ["emergency", ".rad-emer"],
        ["keypad", ".rad-keypad"],
        ["keypad", ".rad-quit"],
        ["ptt", ".rad-ptt"],
        ["nav", ".rad-nav"],
      ].every(([hs, sel]) => inside(hs!, sel!)),
    ).toBe(true);
  });

  // The focus ring is for keyboard use: a mouse press, even one that comes without a pointer
  // press (as WebKit delivers the first after a window drag), focuses no control.
  it("keeps every control from taking the focus on a mouse press", () => {
    face(FIXTURE_SCREENS.idle);
    const controls = [...document.querySelectorAll<HTMLElement>(".rad-radio button, .rad-knob")];
    expect(controls.length).toBe(25);
    const focusing = controls.filter((control) => fireEvent.mouseDown(control));
    expect(focusing.map((c) => c.getAttribute("aria-label"))).toEqual([]);
  });

  it("passes the emergency flag to the button and the chassis", async () => {
    face(FIXTURE_SCREENS.idle, { emergencyActive: true });
    await act(async () => undefined);
    expect(screen.getByRole("button", { name: "Cancel emergency (hold)" }).className).toBe("rad-emer is-active");
    expect(document.querySelector(".rad-radio")!.className).toBe("rad-radio is-emergency");
  });
});
