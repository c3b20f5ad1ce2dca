// Rows that earlier versions of some plugins wrote and that these no longer read: thinking, usage, file edits,
// failures read from elsewhere, sessions of subagents' files and the edges to them. A sync after the upgrade drops them.
import assert from 'node:assert/strict';
import test from 'node:test';

import * as cline from './fixtures/cline.mjs';
import * as codebuddy from './fixtures/codebuddy.mjs';
import * as kimi from './fixtures/kimi.mjs';
import * as qwen from './fixtures/qwen-code.mjs';
import { sandbox } from './support/sandbox.mjs';
import { assertEarlierRowsGo, EARLIER_TAGS } from './support/upgrade.mjs';
import { zarvick } from './support/zarvick.mjs';

/**
 * Each seeds a session and writes a subagent's file where the earlier version read one, and answers the session's id,
 * that file, the id of the subagent's session when it is one still, the kind of the edge that the earlier version gave
 * it, the source's version tags, this one's and the last one that was raised past it, and any other rows that the
 * earlier version wrote.
 */
const SOURCES = {
  cline: (box) => ({
    main: cline.seed(box),
    file: box.write(`${cline.ROOT}/cline-seed/agent_1.messages.json`, '{}'),
    edge: 'cline_parent_thread',
    tags: ['cline_core_messages_v1_1', 'cline_core_messages_v1_4'],
  }),
  codebuddy: (box) => ({
    main: codebuddy.seed(box),
    file: box.write(`${codebuddy.ROOT}/src-shop/seed/subagents/agent-1.jsonl`, '{}\n'),
    edge: 'codebuddy_subagent_directory',
    tags: ['codebuddy_jsonl_v1', 'codebuddy_jsonl_v6'],
  }),
  'qwen-code': (box) => ({
    main: qwen.seed(box),
    file: box.write(`${qwen.ROOT}/-src-shop/subagents/qwen-seed/agent-1.jsonl`, '{}\n'),
    edge: 'qwen_code_subagent_directory',
    tags: ['qwen_code_transcript_v1', 'qwen_code_transcript_v5'],
  }),
  kimi: (box) => {
    const task = { meta: { origin: { kind: 'system_trigger', name: 'subagent' } } };
    const file = kimi.writeSession(box, 'seed', [kimi.METADATA, kimi.message(1, 'user', 'Count', task)], {
      agent: 'agent-0',
    });
    const sub = kimi.sessionIdOf('seed', 'agent-0');
    return {
      main: kimi.seed(box),
      file,
      sub,
      edge: 'kimi_parent_agent',
      tags: ['kimi_wire_1_5_v1', 'kimi_wire_1_5_v6'],
      // The task as the subagent's first prompt and a synthetic user message.
      older: `INSERT INTO session_events (source, session_id, ts_ms, role, kind, text, event_uid, message_id,
                raw_kind, control_kind)
                VALUES ('kimi', '${sub}', ${kimi.START + 1000}, 'user', 'text', 'Count', 'message:0:text', 'message:0',
                        'agent.message.appended', 'synthetic');
              UPDATE sessions SET first_prompt = 'Count' WHERE session_id = '${sub}';`,
    };
  },
};

/** Gives `to` a copy of each of the rows of `from`, as a session read from the file at `path`. */
function copySession(box, source, from, to, path) {
  for (const table of ['sessions', 'session_presences', 'session_events', 'session_markers', 'tool_calls']) {
    const columns = box.column(`SELECT name FROM pragma_table_info('${table}') WHERE name NOT IN ('id', 'revision')`);
    const values = columns.map((column) => {
      if (column === 'session_id') return `'${to}'`;
      return column === 'raw_path' || column === 'raw_locator' ? `'${path}'` : column;
    });
    box.sql(`INSERT INTO ${table} (${columns}) SELECT ${values} FROM ${table}
             WHERE source = '${source}' AND session_id = '${from}'`);
  }
}

for (const [source, write] of Object.entries(SOURCES)) {
  test(`${source}: a store that an earlier version wrote with rows that it no longer reads heals at the next sync`, async (t) => {
    const box = sandbox(t);
    const { main, file, sub, edge, tags, older = '' } = write(box);
    const child = sub ?? `${main}:subagent`;
    await zarvick.sync();
    assert.deepEqual(box.column('SELECT count(*) FROM file_edits'), [0]);

    const where = `source = '${source}' AND session_id = '${main}'`;
    for (const earlier of EARLIER_TAGS) {
      await assertEarlierRowsGo(box, earlier(tags), () => {
        if (!sub) copySession(box, source, main, child, file);
        box.sql(`INSERT INTO session_events (source, session_id, ts_ms, role, kind, text, event_uid, message_id)
                 VALUES ('${source}', '${main}', 1, 'assistant', 'thinking', 'Weigh it.', 'r:think:0', 'r');
               INSERT INTO file_edits (source, session_id, message_id, tool_use_id, file_path, tool_name, ts_ms)
                 SELECT source, session_id, message_id, tool_use_id, 'menu.js', name, ts_ms FROM tool_calls
                 WHERE ${where};
               UPDATE session_events SET token_json = '{"output":1}' WHERE ${where} AND role = 'assistant';
               UPDATE session_events SET result_status = 'errored', error_signal = 'isError'
                 WHERE ${where} AND kind = 'tool_result';
               UPDATE tool_calls SET is_error = 1 WHERE ${where};
               INSERT INTO session_relationships (source, parent_session_id, relationship_uid, child_session_id,
                 relationship, identity_status, evidence_kind, evidence_locator, child_has_events, created_ms,
                 updated_ms)
                 VALUES ('${source}', '${main}', 'child:${child}', '${child}', 'delegated', 'observed', '${edge}',
                         '${file}', 1, 0, 0);
               ${older}`);
      });
    }
  });
}
