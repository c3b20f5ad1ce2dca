// What the reliability checks share.
import assert from 'node:assert/strict';
import os from 'node:os';

import { literal, sqlite } from './sqlite.mjs';
import { zarvick } from './zarvick.mjs';

/** ZARVICK_TEST_EFFORT multiplies the number of cases, and ZARVICK_TEST_SEED picks other ones. */
export const EFFORT = Number(process.env.ZARVICK_TEST_EFFORT ?? 1);
export const SEED = Number(process.env.ZARVICK_TEST_SEED ?? 1);

const CONTENT_TABLES = [
  'sessions',
  'session_presences',
  'session_events',
  'tool_calls',
  'file_edits',
  'session_markers',
  'history',
  'session_relationships',
];

/** Columns that depend on the clock or on the order in which sources ran. */
const INCIDENTAL_COLUMNS = ['id', 'revision', 'created_ms', 'updated_ms'];

/** Discovery and a full read both write these columns for these sources, differently, and the later one wins. */
const LAST_READ_DECIDES = { raw_locator: ['devin', 'opencode'], models_json: ['grok', 'muse', 'openclaw'] };

/** A hydration marks in these columns the session of these sources that it read whole, and a sync of unchanged files
 * leaves the mark. */
const HYDRATION_MARKS = { parser_version: ['codex'], source_stamp: ['codex'] };

/** A payload that names history rows by their ids, which are incidental, is compared by their prompts. */
const PAYLOAD_BY_PROMPTS = `iif(json_type(payload_json, '$.history_ids') = 'array', json_set(payload_json,
  '$.history_ids', (SELECT json_group_array(prompt) FROM (SELECT h.prompt FROM json_each(payload_json, '$.history_ids')
  j LEFT JOIN history h ON h.id = j.value ORDER BY j.key))), payload_json)`;

function comparable(table, column) {
  if (column === 'payload_json') return PAYLOAD_BY_PROMPTS;
  const sources = (table === 'sessions' && HYDRATION_MARKS[column]) || LAST_READ_DECIDES[column];
  return sources ? `iif(source IN (${sources.map(literal)}), NULL, ${column})` : column;
}

/** What the store says about the sessions, as sorted lines: equal for two stores that were synced from one home. */
export function contentOf(dbPath) {
  const columns = sqlite(
    dbPath,
    `SELECT t.name AS owner, c.name FROM sqlite_master t, pragma_table_info(t.name) c WHERE t.type = 'table'`,
  );
  const lines = CONTENT_TABLES.map((table) => {
    const kept = columns.filter(({ owner, name }) => owner === table && !INCIDENTAL_COLUMNS.includes(name));
    return `SELECT '${table} ' || json_object(${kept.map(({ name }) => `'${name}', ${comparable(table, name)}`)}) AS line FROM ${table}`;
  });
  return sqlite(dbPath, `${lines.join(' UNION ALL ')} ORDER BY 1`).map(({ line }) => line);
}

/** Syncs the box's home into a new store beside its own, and answers that store's path. */
export async function coldStore(box) {
  const cold = box.path('cold/zarvick.db');
  await zarvick.sync({ dbPath: cold });
  return cold;
}

/** Compares with an earlier `contentOf`, and shows only the lines that differ. */
export function assertContent(dbPath, expected) {
  const actual = contentOf(dbPath);
  const without = (lines, others) => lines.filter((line) => !others.includes(line));
  assert.deepEqual(without(actual, expected), without(expected, actual));
  assert.equal(actual.length, expected.length);
}

/** SQLite's own check, and FTS5's of each index against its table. */
export function assertIntact(dbPath) {
  assert.deepEqual(sqlite(dbPath, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);
  const indexes = sqlite(dbPath, `SELECT name FROM sqlite_master WHERE name IN ('history_fts', 'session_events_fts')`);
  sqlite(
    dbPath,
    indexes.map(({ name }) => `INSERT INTO ${name} (${name}, rank) VALUES ('integrity-check', 1);`).join(''),
  );
}

/** Runs `check` for every case, a few at a time, and names the case that fails. */
export async function forEachCase(cases, check) {
  const waiting = [...cases];
  const work = async () => {
    while (waiting.length > 0) {
      const current = waiting.shift();
      try {
        await check(current);
      } catch (cause) {
        waiting.length = 0;
        throw new Error(`case ${JSON.stringify(current)}: ${cause.message}`, { cause });
      }
    }
  };
  const outcomes = await Promise.allSettled(Array.from({ length: Math.min(4, os.availableParallelism()) }, work));
  const failure = outcomes.find(({ status }) => status === 'rejected');
  if (failure) throw failure.reason;
}
