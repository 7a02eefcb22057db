import { describe, expect, it } from "vitest";
import { bindingLabel, DEFAULT_PTT_CATALOG, parseBinding, sameBinding, type Binding, type PttCatalogEntry } from "./talkKey";

describe("bindingLabel", () => {
  it.each<[Binding | null, string]>([
    [null, "NOT SET"],
    [{ kind: "key", code: 84 }, "T"],
    [{ kind: "mouse", code: 1 }, "MOUSE4"],
    [{ kind: "mouse", code: 2 }, "MOUSE5"],
    [{ kind: "key", code: 192 }, "` (TILDE)"],
    [{ kind: "key", code: 220 }, "\\"],
    [{ kind: "mouse", code: 3 }, "MOUSE6"],
    [{ kind: "mouse", code: 5 }, "MOUSE8"],
    [{ kind: "key", code: 65 }, "UNKNOWN KEY"],
    [{ kind: "mouse", code: "x" as unknown as number }, "NOT SET"],
  ])("%j reads %s", (binding, label) => {
    expect(bindingLabel(binding)).toBe(label);
  });

  it("uses the catalogue it is given, first match first", () => {
    const catalog: PttCatalogEntry[] = [
      { binding: { kind: "key", code: 65 }, label: "A" },
      { binding: { kind: "key", code: 65 }, label: "second A" },
    ];
    expect(bindingLabel({ kind: "key", code: 65 }, catalog)).toBe("A");
    expect(bindingLabel({ kind: "key", code: 84 }, catalog)).toBe("UNKNOWN KEY");
  });
});

describe("sameBinding and parseBinding", () => {
  it("compares kind and code; null equals only null", () => {
    expect(sameBinding(null, null)).toBe(true);
    expect(sameBinding(null, { kind: "key", code: 84 })).toBe(false);
    expect(sameBinding({ kind: "key", code: 1 }, { kind: "mouse", code: 1 })).toBe(false);
    expect(sameBinding({ kind: "mouse", code: 1 }, { kind: "mouse", code: 1 })).toBe(true);
  });

  it.each([
    [{ kind: "mouse", code: 2, extra: true }, { kind: "mouse", code: 2 }],
    [{ kind: "key", code: 4096 }, { kind: "key", code: 4096 }],
    [{ kind: "pad", code: 1 }, null],
    [{ kind: "key", code: 1.5 }, null],
    [{ kind: "key", code: "84" }, null],
    [[{ kind: "key", code: 84 }], null],
    [null, null],
  ])("%j gives %j", (value, expected) => {
    expect(parseBinding(value)).toEqual(expected);
  });

  it("the built-in catalogue is the host's, row for row", () => {
    expect(DEFAULT_PTT_CATALOG.map((e) => `${e.binding.kind}:${e.binding.code}:${e.label}`)).toEqual([
      "key:84:T", "mouse:1:MOUSE4", "mouse:2:MOUSE5", "key:192:` (TILDE)", "key:20:CAPS", "key:45:INSERT", "key:220:\\",
    ]);
  });
});
