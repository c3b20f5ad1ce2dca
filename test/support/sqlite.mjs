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
  fs.mkdirSync(path.dirname(file), { recursive: true });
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
