// Points the overlay at a dispatch server while the player has chosen none: sets `cadOrigin`
// in the overlay's settings file, keeping every other member as it is. A file the overlay
// could not read itself (not UTF-8, a byte-order mark, not a JSON object) is left untouched
// for the overlay, which sets it aside and keeps a copy; it is never rewritten here.
//   node scripts/set-origin.mjs SETTINGS_FILE ORIGIN
import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";

const [file, origin] = process.argv.slice(2);
if (!file || !origin) {
  console.error("usage: node scripts/set-origin.mjs SETTINGS_FILE ORIGIN");
  process.exit(2);
}

function readRecord() {
  if (!existsSync(file)) return {};
  let bytes;
  try {
    bytes = readFileSync(file);
  } catch (e) {
    return `cannot be read (${e.code ?? e.message})`;
  }
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return "starts with a byte-order mark";
  let record;
  try {
    record = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    return "is not JSON in UTF-8";
  }
  if (record === null || typeof record !== "object" || Array.isArray(record)) return "is not a JSON object";
  return record;
}

const record = readRecord();
if (typeof record === "string") {
  console.log(
    `[run] ${file} ${record}: it is left as it is for the overlay, which sets it aside and starts afresh; ` +
      `choose ${origin} as the dispatch server there, or run this again afterwards`,
  );
} else if (typeof record.cadOrigin !== "string" || record.cadOrigin === "") {
  record.cadOrigin = origin;
  writeFileSync(`${file}.tmp`, JSON.stringify(record, null, 2));
  renameSync(`${file}.tmp`, file);
  console.log(`[run] cadOrigin set to ${origin} in ${file}`);
}
