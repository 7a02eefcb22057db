import { LEGACY_CHANNEL_PLAN } from "../link/audioFrame";
import { menuRecord, menuRowValue, type MenuInput } from "./menuScreen";
import { MENU } from "./testing/screens";

const base: MenuInput = {
  communityRow: { kind: "community", gid: "g", label: "BLUE LINE", active: true, expired: false },
  communityRowArmed: false,
  menuRow: "volume",
  volume: 0.805,
  devices: [{ label: "HEADSET" }],
  deviceIndex: 0,
  micMovedTo: null,
  micLive: true,
  menuKeyCapture: false,
  pttLabel: "T",
  presets: LEGACY_CHANNEL_PLAN,
  presetIndex: 1,
  fxMode: "full",
  menuMicLevel: null,
};

describe("menuRecord", () => {
  it("words the menu from the controller's values", () => {
    expect(menuRecord(base)).toEqual({
      community: "BLUE LINE",
      foot: "",
      volumePct: 81,
      device: "HEADSET",
      pttBind: "T",
      presetLabel: "FD RTO",
      fxLabel: "FULL",
      selected: "volume",
      micLevelPct: null,
    });
  });

  it.each<[string, Partial<MenuInput>, Partial<ReturnType<typeof menuRecord>>]>([
    ["the community row's foot only on that row", { menuRow: "community" }, { community: "BLUE LINE", foot: "IN USE" }],
    ["no community row", { communityRow: null, menuRow: "community" }, { community: "--", foot: "" }],
    ["no microphone listed, capture running", { devices: [] }, { device: "DEFAULT" }],
    ["no microphone listed, capture down", { devices: [], micLive: false }, { device: "NO MIC" }],
    ["a key capture running", { menuKeyCapture: true }, { pttBind: "PRESS A KEY" }],
    // Outside the desktop shell the row names the button and says where it is, never a key.
    ["no talk key, the PTT row selected", { pttLabel: null, menuRow: "ptt", menuKeyCapture: true }, { pttBind: "BUTTON", foot: "PTT IS ON THE LEFT" }],
    ["no talk key, another row selected", { pttLabel: null }, { pttBind: "BUTTON", foot: "" }],
    ["no preset at the index", { presets: [] }, { presetLabel: "--" }],
    ["a live level", { menuRow: "device", menuMicLevel: 0 }, { selected: "device", micLevelPct: 0 }],
  ])("%s", (_name, patch, want) => expect(menuRecord({ ...base, ...patch })).toMatchObject(want));
});

describe("menuRowValue", () => {
  it("words every menu row from the menu record", () => {
    expect(
      (["community", "volume", "device", "ptt", "presets", "fx", "setup"] as const).map((r) => menuRowValue(MENU, r)),
    ).toEqual(["BLUE LINE", "80", "HEADSET", "T", "LEO RTO", "LIGHT", "RUN"]);
  });
});
