// The menu's community rows: one per stored community, then +ADD, then REMOVE for the
// active one; their texts and what SELECT does on each.

import { communityLabel, ellipsize } from "./names";

export const REMOVE_FOOT_MAX = 20;

/** The community fields the rows are made of. */
export interface RowCommunity {
  gid: string;
  name: string;
  /** null when the community's pairing has expired. */
  token: string | null;
}

export type CommunityRow =
  | { kind: "community"; gid: string; label: string; active: boolean; expired: boolean }
  | { kind: "add" }
  | { kind: "remove"; label: string };

export type CommunityRowAction = "close" | "ignore" | "switch" | "arm" | "add" | "remove";

export function communityMenuRows(communities: readonly RowCommunity[], activeGid: string | null): CommunityRow[] {
  const rows: CommunityRow[] = communities.map((c) => ({
    kind: "community",
    gid: c.gid,
    label: communityLabel(c.name, c.gid),
    active: c.gid === activeGid,
    expired: c.token === null,
  }));
  rows.push({ kind: "add" });
  const active = communities.find((c) => c.gid === activeGid);
  if (active !== undefined) rows.push({ kind: "remove", label: communityLabel(active.name, active.gid) });
  return rows;
}

/** Position of the active community's row, else 0. */
export function activeRowIndex(rows: readonly CommunityRow[]): number {
  return Math.max(
    0,
    rows.findIndex((r) => r.kind === "community" && r.active),
  );
}

export function communityRowText(row: CommunityRow | null, armed: boolean): { value: string; foot: string } {
  if (row === null) return { value: "--", foot: "" };
  switch (row.kind) {
    case "community":
      if (row.active) return { value: row.label, foot: row.expired ? "EXPIRED: PAIRING" : "IN USE" };
      return { value: row.label, foot: row.expired ? "EXPIRED: OK TO PAIR" : "OK TO SWITCH" };
    case "add":
      return { value: "+ADD", foot: armed ? "OK TO PAIR NEW" : "ADDS A COMMUNITY" };
    case "remove":
      return armed
        ? { value: "OK TO REMOVE", foot: row.label }
        : { value: "REMOVE", foot: ellipsize(`REMOVES ${row.label}`, REMOVE_FOOT_MAX) };
  }
}

/** What SELECT does on a row; switching needs no arming, adding and removing do. */
export function communityRowAction(
  row: CommunityRow | null,
  armed: boolean,
  emergencyActive: boolean,
): CommunityRowAction {
  if (row === null || (row.kind === "community" && row.active)) return "close";
  if (emergencyActive) return "ignore";
  if (row.kind === "community") return "switch";
  if (armed) return row.kind;
  return "arm";
}
