// Stores that are filled by SQL, for the tests that need no assistant's files.
import { sandbox } from './sandbox.mjs';
import { insert } from './sqlite.mjs';
import { zarvick } from './zarvick.mjs';

const SESSION = { source: 'claude', session_id: 's' };
const OBSERVATION = { ...SESSION, location: 'local', connector_id: 'c', connector_instance: 'i' };

/** What a row of each table holds unless a test says otherwise; `n` counts the table's rows from 1. */
const DEFAULTS = {
  history: (n) => ({ ...SESSION, prompt: `prompt ${n}`, timestamp_ms: n }),
  session_events: (n) => ({ ...SESSION, event_uid: `e${n}`, ts_ms: n, role: 'assistant', kind: 'text' }),
  tool_calls: (n) => ({ ...SESSION, tool_use_id: `t${n}`, name: 'Bash' }),
  file_edits: (n) => ({ ...SESSION, tool_use_id: `t${n}`, file_path: '/a', tool_name: 'Edit' }),
  session_markers: (n) => ({ ...SESSION, marker_uid: `m${n}`, kind: 'compaction' }),
  session_commit_links: () => ({ ...SESSION, repo: 'r', match_method: 'hook', confidence: 0.5, created_at_ms: 1 }),
  session_observations: () => ({ ...OBSERVATION, updated_ms: 1 }),
  observation_evidence: (n) => ({ ...OBSERVATION, evidence_uid: `u${n}`, payload_json: '{}' }),
  session_hydration_checkpoints: () => ({ ...SESSION, location: 'local', parser_version: 1, updated_ms: 1 }),
  transcript_cursors: () => ({ source: 'claude', updated_ms: 1 }),
  consumer_cursors: () => ({ revision: 1, updated_ms: 1 }),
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

/** The statements that insert these rows, given as lists by table. */
export function inserts(tables) {
  const complete = (table, rows) => rows.map((row, index) => ({ ...DEFAULTS[table](index + 1), ...row }));
  return Object.entries(tables)
    .map(([table, rows]) => insert(table, complete(table, rows)))
    .join('');
}

/** A sandbox whose store holds these rows, changed by `script`. Row ids count from 1 in the order given. */
export async function storeWith(t, tables = {}, script = '') {
  const box = sandbox(t);
  await zarvick.migrateStore();
  box.sql(`BEGIN; ${inserts(tables)} ${script}; COMMIT;`);
  return box;
}

/** A row of `session_relationships`. */
export function edgeRow(parent_session_id, child_session_id, more) {
  return { parent_session_id, child_session_id, relationship_uid: `child:${child_session_id}`, ...more };
}

/** Rows of `history` with these texts, all at one time. */
export const promptRows = (...texts) => texts.map((prompt) => ({ prompt, timestamp_ms: 1 }));

/** Every page that `read(after)` answers, following the cursors. */
export async function allPages(read) {
  const pages = [await read(undefined)];
  while (pages.at(-1).nextCursor) pages.push(await read(pages.at(-1).nextCursor));
  return pages;
}

export const ids = (rows) => rows.map((row) => row.id);
