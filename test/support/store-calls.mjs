import { sandbox } from './sandbox.mjs';
import { zarvick } from './zarvick.mjs';

/** A sandbox with a current store, on which `script` has run. */
export async function storeWith(t, script = '') {
  const box = sandbox(t);
  await zarvick.migrateStore();
  box.sql(script);
  return box;
}

/** A `sessionStoreCall` with its arguments and its answer as values. */
export async function storeCall(operation, args = {}) {
  return JSON.parse(await zarvick.sessionStoreCall(operation, JSON.stringify(args)));
}

/** Rows with only the columns that their tables require, for `insert`. */
export const row = {
  session: (session_id, more) => ({ source: 'claude', session_id, ...more }),
  prompt: (prompt, more) => ({ source: 'claude', prompt, timestamp_ms: 1, ...more }),
  event: (session_id, event_uid, more) =>
    ({ source: 'claude', session_id, event_uid, ts_ms: 1, role: 'assistant', kind: 'text', ...more }),
  marker: (session_id, marker_uid, more) => ({ source: 'claude', session_id, marker_uid, kind: 'compaction', ...more }),
  toolCall: (session_id, tool_use_id, more) => ({ source: 'claude', session_id, tool_use_id, name: 'Read', ...more }),
  edge: (parent_session_id, child_session_id, more) => ({
    source: 'claude', parent_session_id, child_session_id, relationship_uid: `child:${child_session_id}`,
    relationship: 'delegated', identity_status: 'observed', evidence_kind: 'test', created_ms: 1, updated_ms: 1, ...more,
  }),
};
