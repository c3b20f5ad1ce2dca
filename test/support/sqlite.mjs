// Databases are read and written through the sqlite3 command: a second SQLite in this process would disturb the
// module's locks.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

/**
 * Runs a script on the database, creating it if need be, and answers the rows of its query as objects. Read only, the
 * command changes no page, copies nothing of the log into the file and removes no log.
 */
export function sqlite(file, script, { readOnly = false } = {}) {
  // A URI names a file that is there already.
  if (!file.startsWith('file:')) fs.mkdirSync(path.dirname(file), { recursive: true });
  const options = {
    env: { PATH: process.env.PATH },
    input: script,
    encoding: 'utf8',
    maxBuffer: 1 << 30,
    stdio: 'pipe',
  };
  const flags = ['-bail', '-json', ...(readOnly ? ['-readonly'] : []), '-cmd', '.timeout 30000'];
  const output = execFileSync('sqlite3', [...flags, file], options);
  return output.trim() === '' ? [] : JSON.parse(output);
}

/** A value as an SQL literal. Buffers become blobs, other objects their JSON text. */
export function literal(value) {
  if (value === null || value === undefined) return 'NULL';
  if (Buffer.isBuffer(value)) return `X'${value.toString('hex')}'`;
  if (typeof value === 'object') return literal(JSON.stringify(value));
  if (typeof value === 'string') return `'${value.replaceAll("'", "''")}'`;
  return String(value);
}

/** The statements that insert these rows, each an object keyed by column. */
export function insert(table, ...rows) {
  const statement = (row) => {
    const columns = Object.keys(row).map((column) => `"${column}"`);
    return `INSERT INTO "${table}" (${columns}) VALUES (${Object.values(row).map(literal)});\n`;
  };
  return rows.flat().map(statement).join('');
}

/** How many frames of the log beside the store end in a commit: those with the salts of its header, up to the last
 * that ends a transaction. A frame copied into the store still counts, as SQLite's recovery from the log reads it. */
export function committedFrames(dbPath) {
  const bytes = fs.existsSync(`${dbPath}-wal`) ? fs.readFileSync(`${dbPath}-wal`) : Buffer.alloc(0);
  if (bytes.length < 32) return 0;
  const frameBytes = 24 + bytes.readUInt32BE(8);
  let committed = 0;
  for (let at = 32, frame = 1; at + frameBytes <= bytes.length; at += frameBytes, frame += 1) {
    if (!bytes.subarray(at + 8, at + 16).equals(bytes.subarray(16, 24))) break;
    if (bytes.readUInt32BE(at + 4) !== 0) committed = frame;
  }
  return committed;
}
