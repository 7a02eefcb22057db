import { mutedNotice } from "./notices";

describe("notices", () => {
  it("words the muted notice with and without an end time", () => {
    expect(mutedNotice(null)).toEqual({ sub: "MUTED - DISPATCH", foot: "UNTIL UNMUTED" });
    expect(mutedNotice(125)).toEqual({ sub: "MUTED - DISPATCH", foot: "BACK IN 2:05" });
  });
});
