import {
  activeRowIndex,
  communityMenuRows,
  communityRowAction,
  communityRowText,
  type CommunityRow,
} from "./communityRows";

const blue = { gid: "g-blue", name: "Blue Line", token: "t1" };
const red = { gid: "g-red", name: "Red \u00c9quipe Roleplay", token: null };

describe("community rows", () => {
  it("lists the stored communities, +ADD, and REMOVE for the active one", () => {
    expect(communityMenuRows([blue, red], "g-red")).toEqual([
      { kind: "community", gid: "g-blue", label: "BLUE LINE", active: false, expired: false },
      { kind: "community", gid: "g-red", label: "RED EQUIPE\u2026", active: true, expired: true },
      { kind: "add" },
      { kind: "remove", label: "RED EQUIPE\u2026" },
    ]);
    expect(communityMenuRows([blue], "g-gone")).toEqual([
      { kind: "community", gid: "g-blue", label: "BLUE LINE", active: false, expired: false },
      { kind: "add" },
    ]);
    expect(communityMenuRows([], null)).toEqual([{ kind: "add" }]);
  });

  it("puts the cursor on the active row, else on the first", () => {
    expect(activeRowIndex(communityMenuRows([blue, red], "g-red"))).toBe(1);
    expect(activeRowIndex(communityMenuRows([blue, red], null))).toBe(0);
    expect(activeRowIndex([])).toBe(0);
  });

  const row = (active: boolean, expired: boolean): CommunityRow => ({ kind: "community", gid: "g", label: "BLUE LINE", active, expired });
  const remove: CommunityRow = { kind: "remove", label: "LOS SANTOS\u2026" };

  it.each<[string, CommunityRow | null, boolean, string, string]>([
    ["no row", null, false, "--", ""],
    ["active", row(true, false), false, "BLUE LINE", "IN USE"],
    ["active, expired", row(true, true), false, "BLUE LINE", "EXPIRED: PAIRING"],
    ["other", row(false, false), false, "BLUE LINE", "OK TO SWITCH"],
    ["other, expired", row(false, true), false, "BLUE LINE", "EXPIRED: OK TO PAIR"],
    ["add", { kind: "add" }, false, "+ADD", "ADDS A COMMUNITY"],
    ["add, armed", { kind: "add" }, true, "+ADD", "OK TO PAIR NEW"],
    ["remove", remove, false, "REMOVE", "REMOVES LOS SANTOS\u2026"],
    ["remove, armed", remove, true, "OK TO REMOVE", "LOS SANTOS\u2026"],
    ["remove, a long label", { kind: "remove", label: "ABCDEFGHIJKLMN" }, false, "REMOVE", "REMOVES ABCDEFGHIJK\u2026"],
  ])("%s", (_name, r, armed, value, foot) => expect(communityRowText(r, armed)).toEqual({ value, foot }));

  it("never needs to cut the REMOVE foot of a label it made itself", () => {
    const label = communityMenuRows([{ gid: "g", name: "A very long community name", token: "t" }], "g")[2]!;
    expect(communityRowText(label, false).foot).toBe(`REMOVES ${(label as { label: string }).label}`);
  });

  it.each<[string, CommunityRow | null, boolean, boolean, string]>([
    ["no row", null, false, true, "close"],
    ["the active row, even in an emergency", row(true, false), true, true, "close"],
    ["another row in an emergency", row(false, false), false, true, "ignore"],
    ["add in an emergency", { kind: "add" }, true, true, "ignore"],
    ["another row, at once", row(false, true), false, false, "switch"],
    ["add, first select", { kind: "add" }, false, false, "arm"],
    ["add, second select", { kind: "add" }, true, false, "add"],
    ["remove, first select", remove, false, false, "arm"],
    ["remove, second select", remove, true, false, "remove"],
  ])("%s", (_name, r, armed, emergency, action) => expect(communityRowAction(r, armed, emergency)).toBe(action));
});
