// The menu key's action, without a link: opening and closing the menu.
import { describe, expect, it } from "vitest";
import type { Community, CommunityFile } from "../link/communities";
import { createActions } from "./actions";
import { ControllerStore, initialState } from "./store";

const community = (gid: string): Community => ({
  gid,
  name: gid.toUpperCase(),
  icon_url: null,
  token: "tok",
  channels: null,
  rev: 0,
  last_khz: null,
});

describe("the menu key", () => {
  it("opens the menu with the cursor on the active community's row, disarmed, and closes it", () => {
    const file: CommunityFile = { v: 1, active_gid: "b", communities: [community("a"), community("b")] };
    const store = new ControllerStore(initialState(file));
    store.set({ communityRowIndex: 2, communityRowArmed: true });
    const actions = createActions(store, {
      adjustOverlay: { start() {}, end() {}, changed() {}, dispose() {} },
      wizard: { select() {}, back() {}, deviceStep() {} },
    });
    const menu = () => {
      const s = store.get();
      return { open: s.menuOpen, row: s.communityRowIndex, armed: s.communityRowArmed };
    };
    actions.onMenuToggle();
    expect(menu()).toEqual({ open: true, row: 1, armed: false });
    store.set({ communityRowIndex: 0, communityRowArmed: true });
    actions.onMenuToggle();
    expect(menu()).toEqual({ open: false, row: 0, armed: true });
  });
});
