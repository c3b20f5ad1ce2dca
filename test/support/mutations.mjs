// Ways to damage a file or a JSON text. Each takes a `Random`.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { literal, sqlite } from './sqlite.mjs';

const ODD_JSON = [
  'null',
  'true',
  '0',
  '-1',
  '1.5',
  '1e308',
  '-1e308',
  '9223372036854775807',
  '-9223372036854775808',
  '18446744073709551615',
  '1e999',
  '""',
  '" "',
  '"\\u0000"',
  '"a\\u0000b"',
  '"../../x"',
  '"/"',
  '"\\ud800"',
  '"é😀"',
  `"${'x'.repeat(5000)}"`,
  '[]',
  '[null]',
  '[[]]',
  '{}',
  '{"type":null}',
  '['.repeat(120) + ']'.repeat(120),
  '['.repeat(5000) + ']'.repeat(5000),
];
const ODD_SQL = [
  'NULL',
  '0',
  '-1',
  '1.5',
  '1e308',
  '9223372036854775807',
  '-9223372036854775808',
  "''",
  "X'00ff'",
  "CAST(X'ff' AS TEXT)",
  "'null'",
  "'../../x'",
];

/** Every place of a JSON value, as [holder, key]. */
function placesOf(holder) {
  if (holder === null || typeof holder !== 'object') return [];
  return Object.keys(holder).flatMap((key) => [[holder, key], ...placesOf(holder[key])]);
}

/** The JSON text with one value removed, or replaced by an odd one or by another of its values; else unchanged. */
export function mutateJson(text, random) {
  let root;
  try {
    root = [JSON.parse(text)];
  } catch {
    return text;
  }
  const places = placesOf(root);
  const [holder, key] = random.pick(places);
  const [otherHolder, otherKey] = random.pick(places);
  const replacement = random.next() < 0.2 ? JSON.stringify(otherHolder[otherKey]) : random.pick(ODD_JSON);
  holder[key] = holder !== root && random.next() < 0.15 ? undefined : '@replaced@';
  return JSON.stringify(root[0]).replace('"@replaced@"', () => replacement);
}

function flipBits(bytes, random) {
  for (let flips = random.between(1, 8); flips > 0; flips--)
    bytes[random.between(0, bytes.length)] ^= 1 << random.between(0, 7);
  return bytes;
}

const rewrite = (change) => (file, random) => fs.writeFileSync(file, change(fs.readFileSync(file), random));

const insertBytes = (inserted) =>
  rewrite((bytes, random) => {
    const at = random.between(0, bytes.length);
    return Buffer.concat([bytes.subarray(0, at), Buffer.from(inserted), bytes.subarray(at)]);
  });

const changeLines = (change) =>
  rewrite((bytes, random) => {
    const lines = bytes.toString('utf8').split('\n');
    change(lines, random.between(0, Math.max(0, lines.length - 2)), random);
    return lines.join('\n');
  });

const replaceBy = (create) => (file) => {
  fs.rmSync(file);
  create(file);
};

const FILE_MUTATIONS = {
  cut: rewrite((bytes, random) => bytes.subarray(0, random.between(0, bytes.length))),
  flipped: rewrite(flipBits),
  withNul: insertBytes([0]),
  notUtf8: insertBytes([0xf0, 0x9f]),
  repeatedLine: changeLines((lines, at, random) => lines.splice(random.between(0, lines.length - 1), 0, lines[at])),
  missingLine: changeLines((lines, at) => lines.splice(at, 1)),
  linkLoop: replaceBy((file) => fs.symlinkSync(file, file)),
  fifo: replaceBy((file) => execFileSync('mkfifo', [file])),
  directory: replaceBy((file) => fs.mkdirSync(file)),
};

function mutateCell(file, random) {
  const cells = `SELECT t.name AS owner, c.name FROM sqlite_master t, pragma_table_info(t.name) c WHERE t.type = 'table'`;
  const { owner, name } = random.pick(sqlite(file, cells));
  const rows = sqlite(file, `SELECT hex("${name}") AS hex, typeof("${name}") AS type FROM "${owner}"`);
  if (rows.length === 0) return;
  const { hex, type } = random.pick(rows);
  const bytes = Buffer.from(hex, 'hex');
  let value = random.pick(ODD_SQL);
  if (type === 'text' && /^[[{]/.test(bytes)) value = literal(mutateJson(bytes.toString(), random));
  if (type === 'blob') value = literal(flipBits(bytes, random));
  try {
    sqlite(file, `UPDATE OR IGNORE "${owner}" SET "${name}" = ${value} WHERE hex("${name}") = '${hex}'`);
  } catch {
    // A row id or a strict table takes only its own type.
  }
}

const mutateRecord = changeLines((lines, at, random) => (lines[at] = mutateJson(lines[at], random)));

/** Damages the file in one way, most often in a single value, and answers the way's name. */
export function mutateFile(file, random) {
  if (random.next() < 0.7) {
    const isDatabase = fs.readFileSync(file, 'latin1').startsWith('SQLite format 3');
    (isDatabase ? mutateCell : mutateRecord)(file, random);
    return 'oneValue';
  }
  const name = random.pick(Object.keys(FILE_MUTATIONS));
  FILE_MUTATIONS[name](file, random);
  return name;
}
