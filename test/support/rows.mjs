// Stores that are filled by SQL, for the tests of the functions that only read.
import { sandbox } from './sandbox.mjs';
import { insert } from './sqlite.mjs';
import { zarvick } from './zarvick.mjs';

const SESSION = { source: 'claude', session_id: 's' };

/** What a row of each table holds unless a test says otherwise; `n` counts the table's rows from 1. */
const DEFAULTS = {
  history: (n) => ({ ...SESSION, prompt: `prompt ${n}`, timestamp_ms: n }),
  session_events: (n) => ({ ...SESSION, event_uid: `e${n}`, ts_ms: n, role: 'assistant', kind: 'text' }),
  tool_calls: (n) => ({ ...SESSION, tool_use_id: `t${n}`, name: 'Bash' }),
  file_edits: (n) => ({ ...SESSION, tool_use_id: `t${n}`, file_path: '/a', tool_name: 'Edit' }),
  sessions: () => SESSION,
  session_presences: () => SESSION,
  session_relationships: () => ({
    source: 'claude',
    relationship: 'delegated',
    identity_status: 'observed',
    evidence_kind: 'test',
    created_ms: 1,
    updated_ms: 1,
  }),
  session_continuity_evidence: () => ({ ...SESSION, updated_ms: 1 }),
  tags: () => ({ display_name: 'Tag', created_ms: 1, updated_ms: 1 }),
  session_tags: () => ({ ...SESSION, created_ms: 1 }),
};

/** A sandbox whose store holds these rows, given as lists by table. Row ids count from 1 in the order given. */
export async function storeWith(t, tables = {}) {
  const box = sandbox(t);
  await zarvick.migrateStore();
  const inserts = Object.entries(tables).map(([table, rows]) =>
    insert(table, rows.map((row, index) => ({ ...DEFAULTS[table](index + 1), ...row }))),
  );
  box.sql(`BEGIN; ${inserts.join('')} COMMIT;`);
  return box;
}

/** Every page that `read(after)` answers, following the cursors. */
export async function allPages(read) {
  const pages = [await read(undefined)];
  while (pages.at(-1).nextCursor) pages.push(await read(pages.at(-1).nextCursor));
  return pages;
}

export const ids = (rows) => rows.map((row) => row.id);
