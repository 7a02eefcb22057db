// The talk-key binding as the front end sees it, the built-in key catalogue and the labels
// shown for a key. No host call here.
import { isJsonObject } from "../link/json";

export type BindingKind = "key" | "mouse";

/** A talk key: a Windows virtual-key code, or mouse code 1 (button 4) or 2 (button 5). */
export interface Binding {
  kind: BindingKind;
  code: number;
}

export interface PttCatalogEntry {
  binding: Binding;
  label: string;
}

/** The host's catalogue of suggested talk keys, used whenever the host's is unavailable. */
export const DEFAULT_PTT_CATALOG: readonly PttCatalogEntry[] = Object.freeze([
  { binding: { kind: "key", code: 84 }, label: "T" },
  { binding: { kind: "mouse", code: 1 }, label: "MOUSE4" },
  { binding: { kind: "mouse", code: 2 }, label: "MOUSE5" },
  { binding: { kind: "key", code: 192 }, label: "` (TILDE)" },
  { binding: { kind: "key", code: 20 }, label: "CAPS" },
  { binding: { kind: "key", code: 45 }, label: "INSERT" },
  { binding: { kind: "key", code: 220 }, label: "\\" },
] satisfies PttCatalogEntry[]);

/**
 * A binding {kind, code} from an unchecked value: an object whose code is an integer >= 0
 * and whose kind is "key" or "mouse"; anything else gives null. Only kind and code are kept.
 */
export function parseBinding(value: unknown): Binding | null {
  if (!isJsonObject(value)) return null;
  const { kind, code } = value;
  if (kind !== "key" && kind !== "mouse") return null;
  if (typeof code !== "number" || !Number.isInteger(code) || code < 0) return null;
  return { kind, code };
}

export function sameBinding(a: Binding | null, b: Binding | null): boolean {
  if (a === null || b === null) return a === null && b === null;
  return a.kind === b.kind && a.code === b.code;
}

/** The text shown for a talk key; the first catalogue entry with the same binding names it. */
export function bindingLabel(
  binding: Binding | null,
  catalog: readonly PttCatalogEntry[] = DEFAULT_PTT_CATALOG,
): string {
  if (binding === null) return "NOT SET";
  const entry = catalog.find((e) => sameBinding(e.binding, binding));
  if (entry) return entry.label;
  if (typeof binding.code !== "number") return "NOT SET";
  // Mouse code 1 is button 4: a further side button reads in the catalogue's own style.
  if (binding.kind === "mouse") return `MOUSE${binding.code + 3}`;
  return "UNKNOWN KEY";
}

/** The host's catalogue when it is a non-empty list of well-formed entries, else null. */
export function parseCatalog(value: unknown): PttCatalogEntry[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  const entries: PttCatalogEntry[] = [];
  for (const item of value) {
    if (!isJsonObject(item) || typeof item.label !== "string") return null;
    const binding = parseBinding(item.binding);
    if (binding === null) return null;
    entries.push({ binding, label: item.label });
  }
  return entries;
}
