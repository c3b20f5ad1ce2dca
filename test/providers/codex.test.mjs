import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { CWD, MODEL, START_MS, rollout, seed, subagent, usage, uuid7, writeHistory } from '../fixtures/codex.mjs';
import { Random } from '../support/random.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { assertContent, coldStore, contentOf } from '../support/soundness.mjs';
import { changeState } from '../support/upgrade.mjs';
import { coded, storeCall, zarvick } from '../support/zarvick.mjs';
import { zstdFrame } from '../support/zstd.mjs';

const FORK_MS = START_MS + 3_600_000;
const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const hydrate = (sessionId, options) => zarvick.hydrateSession({ source: 'codex', sessionId, ...options });
const events = (box, columns, where = '1') =>
  box.rows(`SELECT ${columns} FROM session_events WHERE ${where} ORDER BY id`);
const markers = (box, columns, where = '1') =>
  box.rows(`SELECT ${columns} FROM session_markers WHERE ${where} ORDER BY id`);

async function synced(t, ...rollouts) {
  const box = sandbox(t);
  for (const each of rollouts) each.write(box);
  await zarvick.sync();
  return box;
}

async function outputTokens(sessionId) {
  return (await zarvick.getSessionUsage('codex', sessionId)).usage?.outputTokens;
}

/** All that was made of the rollouts, without what depends on when and where they were read. */
function content(box) {
  const keys = {
    session_events: 'event_uid',
    session_markers: 'marker_uid',
    tool_calls: 'tool_use_id',
    file_edits: 'tool_use_id',
    history: 'prompt',
  };
  const rows = ([table, key]) =>
    box.sql(`SELECT * FROM ${table} ORDER BY session_id, ${key}`).map(({ id, revision, ...row }) => row);
  const sessions = box.rows(
    'SELECT session_id, first_prompt, last_assistant_text, first_activity_ms, last_activity_ms FROM sessions ORDER BY 1',
  );
  return [...Object.entries(keys).map(rows), sessions];
}

const parent = () =>
  rollout('parent')
    .turn('Parent prompt', 'Parent answer', 1000, 600)
    .start()
    .patch('call-old', 'a.js', '+a')
    .spend(500, 62)
    .complete();

/** A fork of `parent()` that begins with a copy of its records, from line `copyFrom` on. */
function fork({ copyFrom = 0, totals = parent().totals, ...meta } = {}) {
  const child = rollout('fork', { startMs: FORK_MS, forked_from_id: 'parent', ...meta }).raw(
    ...parent().records.slice(copyFrom),
  );
  return Object.assign(child, { totals });
}

test('a rollout becomes events, tool calls, edits, prompts and a catalog row', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  await zarvick.sync();

  assert.deepEqual(events(box, 'event_uid, kind, text, request_span, result_status, error_signal'), [
    ['3:response_item_user_message', 'text', 'Add a discount rule to the cart', null, null, null],
    ['5:agent_reasoning', 'thinking', 'The rule belongs beside the totals.', '0', null, null],
    ['6:function_call', 'tool_use', 'exec_command npm test', '0', null, null],
    ['8:function_call_output', 'tool_result', 'applyDiscount is not defined', null, 'errored', 'exit_code'],
    ['10:custom_tool_call', 'tool_use', `apply_patch ${CWD}/cart.js`, '1', null, null],
    ['12:custom_tool_call_output', 'tool_result', 'Success', null, 'completed', null],
    ['14:agent_message', 'text', 'I added applyDiscount to cart.js.', '2', null, null],
    ['20:response_item_user_message', 'text', 'Thanks, now explain it', null, null, null],
    ['22:agent_message', 'text', 'It takes ten percent off large orders.', '3', null, null],
  ]);
  assert.deepEqual(events(box, 'model, turn_id, token_json', "event_uid = '6:function_call'"), [
    [
      MODEL,
      uuid7(START_MS + 1000),
      '{"cache_write_input_tokens":0,"cached_input_tokens":1000,"input_tokens":1200,"output_tokens":40,"reasoning_output_tokens":0,"total_tokens":1240}',
    ],
  ]);
  assert.deepEqual(box.rows('SELECT tool_use_id, name, is_error FROM tool_calls ORDER BY id'), [
    ['call-test', 'exec_command', 1],
    ['call-edit', 'apply_patch', 0],
  ]);
  assert.deepEqual(box.rows('SELECT tool_use_id, lines_added, lines_removed FROM file_edits'), [
    [`call-edit#${CWD}/cart.js`, 1, 1],
  ]);
  assert.deepEqual(box.rows('SELECT project, git_branch FROM history'), [
    [CWD, 'main'],
    [CWD, 'main'],
  ]);
  assert.deepEqual(
    box.rows('SELECT first_prompt, last_assistant_text, models_json, agent_version, last_activity_ms FROM sessions'),
    [
      [
        'Add a discount rule to the cart',
        'It takes ten percent off large orders.',
        `["${MODEL}"]`,
        '0.177.0',
        START_MS + 25_000,
      ],
    ],
  );
  assert.equal(await outputTokens(id), 120);
});

test('records become markers by their type, or as unknown when they leave no row', async (t) => {
  const cases = [
    ['compacted', { replacement_history: [1, 2] }, ['compaction_boundary', 'compacted', '{"replacement_items":2}']],
    [
      'response_item',
      { type: 'reasoning', encrypted_content: 'é' },
      ['encrypted_reasoning', 'reasoning', '{"bytes":2}'],
    ],
    ['event_msg', { type: 'task_complete', duration_ms: 1.5 }, ['task_complete', 'task_complete', null]],
    [
      'event_msg',
      { type: 'exec_command_begin', call_id: 'c' },
      ['tool_begin', 'exec_command_begin', '{"call_id":"c"}'],
    ],
    [
      'event_msg',
      { type: 'subagent_done', success: false },
      ['subagent_notification', 'subagent_done', '{"success":false}'],
    ],
    ['turn_context', { turn_id: 'a', model: 'm' }, ['turn_context', 'turn_context', '{"model":"m","turn_id":"a"}']],
    ['turn_context', { turn_id: 'b', model: 'm' }],
    ['event_msg', { type: 'agent_message_delta' }],
    ['event_msg', 'no object'],
    ['world_state', { type: 'full' }, ['unknown', 'world_state', null]],
    ['event_msg', { type: 'agent_reasoning', text: ' ' }, ['unknown', 'agent_reasoning', null]],
    [
      'event_msg',
      { type: 'exec_command_end', call_id: 'never-made', exit_code: 0 },
      ['unknown', 'exec_command_end', null],
    ],
    ['event_msg', { type: 'token_count' }, ['usage_snapshot', 'token_count', null]],
    ...[
      [
        { total_token_usage: { input_tokens: 30, output_tokens: 6 }, model_context_window: 400 },
        '[[30,null,null,6],null,400]',
      ],
      [{ last_token_usage: { input_tokens: null } }, '[null,[null,null,null,null,null,null,{"input_tokens":null}]]'],
      [{ note: 'n'.repeat(129) }, `[null,null,null,{"note":"${'n'.repeat(128)}"}]`],
      // What the usage is read from is kept whole even when the rest is cut.
      [
        { total_token_usage: { input_tokens: 1, detail: 'd'.repeat(129) }, note: 'n'.repeat(129) },
        `[[1,null,null,null,null,null,{"detail":"${'d'.repeat(129)}"}],null,null,{"note":"${'n'.repeat(128)}"}]`,
      ],
      [7, '[null,null,null,null,7]'],
    ].map(([info, payload]) => [
      'event_msg',
      { type: 'token_count', info },
      ['usage_snapshot', 'token_count', payload],
    ]),
  ];
  const session = rollout('s').raw('not json');
  for (const [type, payload] of cases) session.record(type, payload);

  const box = await synced(t, session);
  const expected = cases.flatMap(([, , marker], index) => (marker ? [[`${index + 2}:marker`, ...marker]] : []));
  assert.deepEqual(markers(box, 'marker_uid, kind, subkind, payload_json'), expected);
});

test('context that Codex injects is no prompt, and images join their message', async (t) => {
  const content = [
    { type: 'input_text', text: 'look' },
    { type: 'input_image', image_url: PNG },
    { type: 'input_image', image_url: 'https://example.com/a.png' },
  ];
  const session = rollout('s');
  for (const message of [
    ' <environment_context>…',
    '<subagent_notification>\n{"agent_path":"a","status":{"completed":"Done"}}\n</subagent_notification>',
    '<external_notes>\nx\n</external_notes> ',
    '<external_notes></external_notes> and more',
    'look',
  ]) {
    session.event('user_message', { message });
  }
  const box = await synced(t, session.item('message', { role: 'user', content }));

  assert.deepEqual(events(box, 'event_uid, message_id, control_kind, substr(text, 1, 2)'), [
    ['1:user_message', '1:user_message', 'codex_context_wrapper', '<e'],
    ['2:user_message', '2:user_message', 'codex_context_wrapper', '<s'],
    ['3:user_message', '3:user_message', 'codex_context_wrapper', '<e'],
    ['4:user_message', '4:user_message', null, '<e'],
    ['5:user_message', '5:user_message', null, 'lo'],
    ['6:input_image:1', '5:user_message', null, '!['],
    ['6:input_image:2', '5:user_message', null, '[I'],
  ]);
  assert.deepEqual(box.column('SELECT prompt FROM history ORDER BY id'), [
    '<external_notes></external_notes> and more',
    'look',
  ]);
});

test('tool calls of every kind are listed with their outcome', async (t) => {
  const native = (id, command, exit_code) => ({
    item: { type: 'CommandExecution', id, command, exit_code, aggregated_output: 'out' },
  });
  const session = rollout('s')
    .item('function_call', { call_id: 'raw', name: 'shell', arguments: 'ls -la' })
    .item('function_call_output', { call_id: 'raw', output: [{ text: 'a' }, { text: 'b' }] })
    .event('mcp_tool_call_end', { call_id: 'mcp', invocation: { tool: 'find' }, result: { Err: 'no' } })
    .item('function_call_output', { call_id: 'mcp', output: 'no' })
    .event('web_search_end', { call_id: 'web', query: 'prices' })
    .event('item_completed', native('script', ['/bin/bash', '-lc', 'ls | wc'], 0))
    .event('item_completed', native('words', ['rg', '-c', "it's"], 2))
    .item('tool_search_call', { call_id: 'search', arguments: { query: 'agents' } })
    .item('tool_search_output', { call_id: 'search', tools: [{ name: 'spawn_agent' }] });
  // Newer versions write a call and its output, and then an item as well: a command's tells how it ended, and a
  // patch's stands in for the end of the patch.
  for (const [id, exit_code] of [
    ['ok', 0],
    ['fails', 2],
  ]) {
    session
      .item('function_call', { call_id: id, name: 'exec_command', arguments: JSON.stringify({ cmd: 'ls' }) })
      .event('item_completed', native(id, ['/bin/bash', '-lc', 'ls'], exit_code))
      .item('function_call_output', { call_id: id, output: `exited with ${exit_code}` });
  }
  const changes = { [`${CWD}/a.js`]: { type: 'update', unified_diff: '@@\n-a\n+b\n+c' } };
  session
    .item('custom_tool_call', { call_id: 'edit', name: 'apply_patch', input: '*** Update File: a.js' })
    .event('item_completed', { item: { type: 'FileChange', id: 'edit', changes, status: 'completed' } })
    .item('custom_tool_call_output', { call_id: 'edit', output: 'Success' })
    .complete();
  const box = await synced(t, session);

  assert.deepEqual(box.rows('SELECT name, target, args_json, is_error FROM tool_calls ORDER BY id'), [
    ['shell', null, '{"arguments":"ls -la"}', 0],
    ['mcp.find', null, '{"tool":"find"}', 1],
    ['web_search', 'prices', 'null', null],
    ['exec_command', 'ls | wc', '{"cmd":"ls | wc"}', 0],
    ['exec_command', `rg -c 'it'"'"'s'`, JSON.stringify({ cmd: `rg -c 'it'"'"'s'` }), 1],
    ['tool_search', 'agents', '{"query":"agents"}', 0],
    ['exec_command', 'ls', '{"cmd":"ls"}', 0],
    ['exec_command', 'ls', '{"cmd":"ls"}', 1],
    ['apply_patch', 'a.js', '{"input":"*** Update File: a.js"}', 0],
  ]);
  assert.deepEqual(events(box, 'text, event_index, result_status, error_signal', "kind = 'tool_result'"), [
    ['a\nb', 0, 'completed', null],
    ['no', 1, 'errored', 'mcp_err'],
    ['out', 2, 'completed', null],
    ['out', 3, 'errored', 'exit_code'],
    ['[{"name":"spawn_agent"}]', 4, 'completed', null],
    ['exited with 0', 5, 'completed', null],
    ['exited with 2', 6, 'errored', 'exit_code'],
    ['Success', 7, 'completed', null],
  ]);
  assert.deepEqual(box.rows('SELECT tool_use_id, file_path, lines_added, lines_removed FROM file_edits'), [
    [`edit#${CWD}/a.js`, `${CWD}/a.js`, 2, 1],
  ]);
});

test('a request is charged the growth of the running totals, once', async (t) => {
  const say = (session) => session.event('agent_message', { message: 'x' });
  const total = (output) => (session) => session.report(usage(0, output));
  const spend = (output) => (session) => session.spend(0, output);
  const call = (session) => session.item('function_call', { name: 'shell' });
  const search = (session) => session.item('tool_search_call', { call_id: 'find', arguments: {} });
  // The steps, then each event's request span and output tokens.
  const cases = {
    growth: [
      [say, total(10), say, total(30)],
      [
        ['0', 10],
        ['1', 20],
      ],
    ],
    repeat: [
      [say, total(10), total(10), say, total(30)],
      [
        ['0', 10],
        ['1', 20],
      ],
    ],
    regression: [
      [say, total(10), say, total(5), say, total(30)],
      [
        ['0', 10],
        ['1', null],
        ['1', 20],
      ],
    ],
    baseline: [[total(500), say, total(510)], [['1', 10]]],
    waiting: [
      [say, total(10), total(15), total(22), say],
      [
        ['0', 10],
        ['3', 12],
      ],
    ],
    'unreadable, then covered': [
      [say, total(-1), say, total(30)],
      [
        ['0', null],
        ['0', 30],
      ],
    ],
    'unreadable for good': [[say, total(-1)], [['0', -1]]],
    'unreadable baseline': [
      [total(-1), say, total(500), say, total(510)],
      [
        ['1', null],
        ['2', 10],
      ],
    ],
    'opening with a tool call': [
      [call, spend(7), say, spend(5)],
      [
        ['0', 7],
        ['1', 5],
      ],
    ],
    'a tool search': [
      [say, spend(3), search, spend(7), say, spend(5)],
      [
        ['0', 3],
        ['1', 7],
        ['2', 5],
      ],
    ],
    'unclaimed at the end': [
      [say, total(10), total(15)],
      [
        ['0', 10],
        ['1', 5],
      ],
    ],
  };
  const sessions = Object.entries(cases).map(([id, [steps]]) =>
    steps.reduce((session, step) => step(session), rollout(id)),
  );
  const box = await synced(t, ...sessions);
  for (const [id, [, expected]] of Object.entries(cases)) {
    assert.deepEqual(events(box, "request_span, token_json ->> 'output_tokens'", `session_id = '${id}'`), expected, id);
  }
});

test("a fork owns neither its parent's rows nor its tokens", async (t) => {
  // The fork's options, then its boundary marker's subkind and what became of the inherited totals.
  const cases = {
    'copy with the parent meta': [{}, [['session_meta', 'applied']]],
    'copy without it': [{ copyFrom: 1, history_mode: 'paginated' }, [['copied_history', 'applied']]],
    'totals that start afresh': [{ totals: usage(0, 0) }, [['session_meta', 'dropped']]],
    'no copy, but inherited totals': [
      { copyFrom: Infinity, history_mode: 'paginated', history_base: { thread_id: 'parent' } },
      [],
    ],
  };
  for (const [name, [options, boundary]] of Object.entries(cases)) {
    await t.test(name, async (t) => {
      const box = await synced(
        t,
        parent(),
        fork(options).turn('Own prompt', 'Own answer', 90, 100).turn('More', 'Done', 90, 67),
      );
      assert.deepEqual([await outputTokens('parent'), await outputTokens('fork')], [662, 167]);
      assert.deepEqual(events(box, 'text', "session_id = 'fork'").flat(), ['Own prompt', 'Own answer', 'More', 'Done']);
      assert.deepEqual(box.column('SELECT session_id FROM tool_calls UNION ALL SELECT session_id FROM file_edits'), [
        'parent',
        'parent',
      ]);
      assert.deepEqual(
        markers(box, "subkind, payload_json ->> 'inherited_baseline'", "marker_uid = '1:fork_replay'"),
        boundary,
      );
      assert.deepEqual(box.column("SELECT first_prompt FROM sessions WHERE session_id = 'fork'"), ['Own prompt']);
      assert.deepEqual(
        box.rows('SELECT parent_session_id, child_session_id, relationship FROM session_relationships'),
        [['parent', 'fork', 'fork']],
      );
    });
  }
});

test('a copy lasts until the first turn that did not begin before the fork', async (t) => {
  const second = FORK_MS / 1000;
  // The turn that follows the parent's meta, then what closed the copy.
  const cases = {
    'earlier id': [{ turn_id: uuid7(FORK_MS - 1), started_at: second + 1 }, null],
    'later id': [{ turn_id: uuid7(FORK_MS), started_at: second - 1 }, 'turn_id'],
    'earlier second': [{ started_at: second - 1 }, null],
    'same second': [{ started_at: second }, 'undecided'],
    'later second': [{ started_at: second + 1 }, 'task_started.started_at'],
    'no time': [{ turn_id: 'plain' }, 'undecided'],
  };
  const forkWith = ([id, [turn]]) =>
    rollout(id, { startMs: FORK_MS, forked_from_id: 'parent' })
      .record('session_meta', { id: 'parent' })
      .event('task_started', turn)
      .record('turn_context', {})
      .user('Whose?');
  const box = await synced(t, ...Object.entries(cases).map(forkWith));
  for (const [id, [, closedBy]] of Object.entries(cases)) {
    const boundary = markers(
      box,
      "parent_id, payload_json ->> 'closed_by', payload_json ->> 'replayed_lines'",
      `session_id = '${id}' AND marker_uid = '1:fork_replay'`,
    );
    assert.deepEqual(
      [boundary, events(box, 'text', `session_id = '${id}'`)],
      closedBy ? [[['parent', closedBy, 1]], [['Whose?']]] : [[['parent', null, 5]], []],
      id,
    );
  }
});

test('discovery describes a rollout by its own opening and its last line', async (t) => {
  const box = sandbox(t);
  const meta = {
    model: ' first ',
    git: { remote_url: 'https://example.com/shop', commit_hash: 'abc' },
    workspace_roots: [CWD, '', 7],
  };
  const session = fork(meta)
    .start({ model: 'second' })
    .user('<environment_context>')
    .user(' Own prompt ')
    .start({ model: 'late' });
  session.write(box);
  box.write('.codex/session_index.jsonl', jsonl({ id: 'fork', thread_name: 'Named' }));
  box.write('.codex/sessions/rollout-headless.jsonl', jsonl(...session.records.slice(2)));

  await zarvick.discoverSessions();
  assert.deepEqual(
    box.rows(
      'SELECT first_prompt, title, models_json, repo_url, initial_commit, workspace_roots_json, first_activity_ms, last_activity_ms FROM sessions',
    ),
    [
      [
        'Own prompt',
        'Named',
        '["first","second"]',
        'https://example.com/shop',
        'abc',
        `["${CWD}"]`,
        FORK_MS,
        session.nowMs - 1000,
      ],
    ],
  );
});

test('rows made of a copy before it was recognised are withdrawn', async (t) => {
  const copied = () => fork({ copyFrom: 9, history_mode: 'paginated' });
  const early = rollout('fork', { startMs: FORK_MS, forked_from_id: 'parent', history_mode: 'paginated' })
    .user('Copied')
    .patch('call-old', 'a.js', '+a')
    .assistant('Copied too');
  const box = await synced(t, early);
  assert.equal(box.column('SELECT COUNT(*) FROM file_edits')[0], 1);

  early
    .raw(...copied().records.slice(-2))
    .start()
    .write(box);
  await zarvick.sync();
  for (const table of ['session_events', 'tool_calls', 'file_edits', 'history'])
    assert.deepEqual(box.sql(`SELECT * FROM ${table}`), [], table);
  assert.deepEqual(box.rows('SELECT first_prompt, last_assistant_text FROM sessions'), [[null, null]]);
});

test('a rollout fed in pieces ends as one cold read does', async (t) => {
  const session = fork({ copyFrom: 1, history_mode: 'paginated' })
    .start()
    .user('First, é')
    .thinking('Hm')
    .command('a', 'false', '', 1)
    .spend(10, 1)
    .assistant('One')
    .spend(10, 2)
    .spend(1, 1)
    .assistant('Also')
    .spend(0, 2)
    .spend(0, 3)
    .complete()
    .start({ model: 'other' })
    .user('Second')
    .command('a', 'true')
    .report({ input_tokens: 'many' })
    .assistant('Two')
    .spend(10, 3)
    .spend(0, 0)
    .complete()
    .start()
    .user('Third')
    .patch('b', 'b.js', '+b')
    .assistant('Unpaid')
    .complete()
    .report({ input_tokens: 'many' })
    .turn('Fourth', 'Four')
    .start()
    .command('c', 'sleep 9');
  const cold = content(await synced(t, session));
  const bytes = Buffer.from(session.text);
  const random = new Random(4);
  const lineFeeds = [...bytes.keys()].filter((offset) => bytes[offset] === 0x0a);
  const anywhere = () => Array.from({ length: 25 }, () => random.between(1, bytes.length)).sort((a, b) => a - b);
  const plain = (box, part) => box.write(session.file, part);
  const compressed = (box, part) => box.write(`${session.file}.zst`, zstdFrame(part));

  const feeds = {
    'before each line feed': [lineFeeds, plain],
    anywhere: [anywhere(), plain],
    compressed: [anywhere(), compressed],
  };
  for (const [name, [cuts, write]] of Object.entries(feeds)) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      for (const cut of [...cuts, bytes.length]) {
        write(box, bytes.subarray(0, cut));
        await zarvick.sync();
      }
      assert.deepEqual(content(box), cold);
    });
  }
});

test('a sync goes on from the last completed turn', async (t) => {
  const session = rollout('s').start().command('a', 'ls').assistant('One').spend(5, 1).complete();
  const checkpoint = session.text.length;
  const box = await synced(t, session.start().command('b', 'ls'));
  const { file, codex } = JSON.parse(box.column('SELECT parser_state_json FROM transcript_cursors')[0]);
  assert.deepEqual(
    [file.offset, codex.next_line_index, codex.tool_results],
    [checkpoint, 10, { next_event_index: 1, calls: { a: 1 } }],
  );

  const firstTurn = () => box.sql('SELECT * FROM session_events WHERE CAST(event_uid AS INTEGER) < 10');
  const before = firstTurn();
  session.complete().write(box);
  await zarvick.sync();
  assert.deepEqual(firstTurn(), before);
  assert.deepEqual(events(box, 'event_index, result_status', "tool_use_id = 'b'"), [[1, 'completed']]);
});

test('a rollout that is archived and compressed keeps its rows', async (t) => {
  const session = parent();
  const box = await synced(t, session);
  const before = content(box);
  box.remove(session.file);
  const archived = box.write('.codex/archived_sessions/rollout-parent.jsonl.zst', zstdFrame(session.text));
  await zarvick.sync();
  assert.deepEqual(content(box), before);
  assert.deepEqual(box.column('SELECT raw_path FROM sessions'), [archived]);
});

test('a rollout read again from its start sends the change feed only the rows that changed', async (t) => {
  const session = parent().start().thinking('Look first').command('call-ls', 'ls', 'a.js').assistant('Done').complete();
  const child = subagent('child', 'parent').turn('Task', 'Done');
  const archived = '.codex/archived_sessions/rollout-parent.jsonl';
  // Without its last five lines, the command's output among them, and so with a turn that is still open.
  const shortened = session.text
    .split(/(?<=\n)/)
    .slice(0, -5)
    .join('');
  const shortBox = sandbox(t);
  child.write(shortBox);
  shortBox.write(archived, shortened);
  await zarvick.sync();
  const short = content(shortBox);

  const box = await synced(t, session, child);
  const before = content(box);
  const head = async () => (await storeCall('changes', { limit: 1 })).head;
  const kinds = ['session_event', 'session_marker', 'tool_call', 'file_edit', 'history'];
  const changedSince = async (from) =>
    (await storeCall('changes', { from, limit: 10000, kinds })).changes.map(({ op, kind, recordKey }) => [
      op,
      kind,
      recordKey,
    ]);

  let from = await head();
  box.remove(session.file);
  box.write(archived, session.text);
  await zarvick.sync();
  assert.deepEqual([await changedSince(from), content(box)], [[], before]);

  from = await head();
  box.write(archived, shortened);
  await zarvick.sync();
  const [events, markers] = content(box);
  assert.deepEqual([events, markers], short.slice(0, 2));
  // The rows of the lines that went, and nothing else.
  assert.deepEqual(await changedSince(from), [
    ['delete', 'session_event', '21:function_call_output'],
    ['delete', 'session_event', '22:agent_message'],
    ['delete', 'session_marker', '24:marker'],
  ]);
});

test('rows that the store has lost are read again', async (t) => {
  const box = await synced(t, parent(), subagent('child', 'parent').turn('Task', 'Done'));
  const before = content(box);
  box.sql("DELETE FROM session_events WHERE role = 'assistant'");
  await zarvick.sync();
  assert.deepEqual(content(box), before);
});

test('hydrating a session that was synced changes none of its rows', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  await zarvick.sync();
  const before = content(box);
  await hydrate(id);
  assert.deepEqual(content(box), before);
});

test('subagents appear in the tree and not in the catalog', async (t) => {
  const family = () => [
    rollout('root').turn('Delegate', 'Delegated'),
    subagent('child', 'root', { folder: 'archived_sessions/2025/01/02' }).turn('Task', 'Done'),
    rollout('review', { thread_source: 'guardian_review', session_id: 'child', source: { subagent: 'review' } }).turn(
      'Check',
      'Fine',
    ),
    rollout('critic', {
      thread_source: 'subagent',
      session_id: 'root',
      source: { subagent: { other: 'critic' } },
    }).turn('Judge', 'Good'),
  ];
  const ways = {
    sync: () => zarvick.sync(),
    hydration: async () => {
      await zarvick.discoverSessions();
      assert.deepEqual((await hydrate('root')).relatedSessionIds, ['child', 'critic', 'review']);
    },
  };
  for (const [name, read] of Object.entries(ways)) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      for (const session of family()) session.write(box);
      await read();
      const { nodes } = await zarvick.getSessionTree({ source: 'codex', sessionId: 'root' });
      assert.deepEqual(
        nodes.map((node) => [node.sessionId, node.depth, node.hasEvents]),
        [
          ['root', 0, true],
          ['child', 1, true],
          ['review', 2, true],
          ['critic', 1, true],
        ],
      );
      assert.deepEqual(
        box.rows('SELECT child_session_id, relationship, child_agent_type FROM session_relationships ORDER BY 1, 2'),
        [
          ['child', 'delegated', 'thread_spawn'],
          ['critic', 'delegated', 'other'],
          ['review', 'delegated', 'review'],
        ],
      );
      assert.deepEqual(box.column('SELECT session_id FROM sessions UNION ALL SELECT session_id FROM history'), [
        'root',
        'root',
      ]);
    });
  }
});

test('a subagent that an older version also took for a fork of its parent loses that edge', async (t) => {
  const child = subagent('child', 'root').turn('Task', 'Done');
  const box = await synced(t, rollout('root').turn('Delegate', 'Delegated'), child);
  box.sql(`UPDATE session_continuity_evidence SET explicit_targets_json = json_set(explicit_targets_json,
      '$.fork', json('["root"]'), '$.fork_refs', json('{"root":"source.subagent.thread_spawn.parent_thread_id"}'))
    WHERE session_id = 'child';
    INSERT INTO session_relationships (source, parent_session_id, child_session_id, relationship, relationship_uid,
      identity_status, evidence_kind, evidence_locator, created_ms, updated_ms)
    VALUES ('codex', 'root', 'child', 'fork', 'fork:child', 'observed', 'codex_session_meta', '${box.path(child.file)}',
      0, 0);`);
  const stateFile = box.statePath;
  const { source_fingerprint, ...state } = JSON.parse(fs.readFileSync(stateFile));
  fs.writeFileSync(stateFile, JSON.stringify(state));

  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT child_session_id, relationship FROM session_relationships'), [
    ['child', 'delegated'],
  ]);
});

test('a rollout whose continuity an older version did not store is read in the sync that writes a grown one', async (t) => {
  const grown = rollout('a').turn('One', 'Two');
  const box = await synced(t, grown, rollout('b').turn('Three', 'Four'));
  box.sql(`DELETE FROM session_continuity_evidence WHERE session_id = 'b'`);
  grown.turn('Five', 'Six').write(box);

  const { code, stderr } = await box.spawn('await zarvick.sync();').done;
  assert.deepEqual([code, stderr], [0, '']);
  assert.deepEqual(box.column('SELECT session_id FROM session_continuity_evidence ORDER BY 1'), ['a', 'b']);
});

test('hydration follows the rollout, and says when its search for subagents was limited', async (t) => {
  const box = sandbox(t);
  const session = rollout('s').turn('One', 'Two');
  session.write(box);
  await zarvick.discoverSessions();
  assert.deepEqual([(await hydrate('s')).status, (await hydrate('s')).status], ['hydrated', 'unchanged']);

  session.turn('Three', 'Four').write(box);
  fs.mkdirSync(box.path('.codex/sessions/2025/01/03'));
  const updated = await hydrate('s');
  assert.deepEqual([updated.status, updated.evidence.events], ['updated', 4]);
  assert.match(updated.indexedThrough.sourceStamp, /\|codex-relationships-limited$/);
  assert.equal(updated.diagnostics.find(({ code }) => code === 'HYDRATION_METRICS').recordsParsed, 8);

  rollout('other', { file: session.file }).write(box);
  await assert.rejects(
    hydrate('s'),
    coded('SESSION_SOURCE_MISMATCH', 'Codex rollout identity does not match the selected root session'),
  );
});

test('the search for subagents counts the bytes of a rollout it cannot use', async (t) => {
  const junk = `${JSON.stringify({ type: 'event_msg', payload: {} })}\n`;
  const bytesRead = async (t, withJunk) => {
    const box = sandbox(t);
    rollout('s').turn('One', 'Two').write(box);
    if (withJunk) box.write('.codex/sessions/2025/01/01/rollout-junk.jsonl', junk);
    await zarvick.discoverSessions();
    return (await hydrate('s')).bytesRead;
  };
  let without, withJunk;
  await t.test('without', async (t) => (without = await bytesRead(t, false)));
  await t.test('with', async (t) => (withJunk = await bytesRead(t, true)));
  // As often as it was read.
  const extra = withJunk - without;
  assert.ok(extra > 0 && extra % junk.length === 0, String(extra));
});

test('the prompt history gets its project from the rollouts, and the index names the threads', async (t) => {
  const box = sandbox(t);
  const index = box.write(
    '.codex/session_index.jsonl',
    jsonl({ id: 's', thread_name: 'Old' }, 'broken', { id: 's', thread_name: ' Prices ' }),
  );
  writeHistory(
    box,
    { session_id: 's', ts: 1.5, text: ' hi ' },
    'broken',
    { text: ' ' },
    { session_id: 5, sessionId: 's', ts: 2, text: 'stray' },
  );
  await zarvick.sync();
  rollout('s').start().write(box);
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT session_id, prompt, timestamp_ms, project, git_branch FROM history ORDER BY id'), [
    ['s', 'hi', 1500, CWD, 'main'],
    [null, 'stray', 2000, null, null],
  ]);
  assert.deepEqual(box.rows('SELECT title, first_activity_ms FROM sessions'), [['Prices', 1500]]);

  box.append(index, jsonl({ id: 's', thread_name: 'Renamed' }));
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT title FROM sessions'), ['Renamed']);
});

test('the project of a rollout that a later sync finds reaches the history lines of the syncs after it', async (t) => {
  const box = sandbox(t);
  rollout('a').start().write(box);
  await zarvick.sync();
  rollout('s').start().write(box);
  await zarvick.sync();
  writeHistory(box, { session_id: 's', ts: 1.5, text: 'hi' });
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT session_id, project FROM history'), [['s', CWD]]);
});

test('a prompt that the history file keeps to the second is the one the rollout keeps to the millisecond', async (t) => {
  const typedMs = START_MS + 5_678;
  const session = rollout('s').start().user('Hi');
  for (const record of session.records.slice(-2)) record.timestamp = new Date(typedMs).toISOString();
  const typed = { session_id: 's', ts: Math.floor(typedMs / 1000), text: 'Hi' };
  const orders = {
    'history first': [(box) => writeHistory(box, typed), (box) => session.write(box)],
    'rollout first': [(box) => session.write(box), (box) => writeHistory(box, typed)],
  };
  for (const [name, steps] of Object.entries(orders)) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      for (const step of steps) {
        step(box);
        await zarvick.sync();
      }
      assert.deepEqual(box.rows('SELECT session_id, prompt, timestamp_ms FROM history'), [['s', 'Hi', typedMs]]);
    });
  }
});

/** A rollout's entry as the last version before the objects wrote it, with the state markers that it stamped 4. */
const textEntry = ({ stamp, session, subagent }) =>
  session === undefined ? stamp : `${stamp} 4 ${subagent ? 'a' : 's'} ${session}`;
const mapEntries = (entries, change) =>
  Object.fromEntries(Object.entries(entries).map(([path, entry]) => [path, change(entry)]));
const readState = (box) => JSON.parse(fs.readFileSync(box.statePath, 'utf8'));

/** What the sync state says of a rollout: its modification time in nanoseconds and its length. */
function stampOf(box, session) {
  const { mtimeNs, size } = fs.statSync(box.path(session.file), { bigint: true });
  return `${mtimeNs}:${size}`;
}

/** The entry of a rollout whose first line names its thread. */
const threadEntry = (box, session, subagent = false) => ({
  stamp: stampOf(box, session),
  session: session.id,
  subagent,
  state_markers: 2,
  codex_image_capture_v1: true,
});

test('each rollout that was read has an entry of its stamp, its thread and what the read captured', async (t) => {
  const own = rollout('own').turn('One', 'Two');
  const child = subagent('child', 'own').turn('Task', 'Done');
  const headless = rollout('headless', { cwd: '' }).turn('Three', 'Four');
  const box = await synced(t, own, child, headless);

  const state = readState(box);
  assert.deepEqual(state.codex_rollouts_v7, {
    [box.path(own.file)]: threadEntry(box, own),
    [box.path(child.file)]: threadEntry(box, child, true),
    [box.path(headless.file)]: { stamp: stampOf(box, headless) },
  });
  assert.equal(state.codex_state_markers_v2, 2);
  const cursors = box.rows(
    "SELECT locator, parser_state_json ->> '$.codex.state_markers' FROM transcript_cursors WHERE source = 'codex'",
  );
  assert.deepEqual(cursors.sort(), [
    [box.path(child.file), 2],
    [box.path(own.file), 2],
  ]);

  // A first line that names no thread any more leaves the stamp alone.
  const unnamed = rollout('own', { cwd: '' }).turn('One', 'Two').turn('Five', 'Six');
  unnamed.write(box);
  await zarvick.sync();
  assert.deepEqual(readState(box).codex_rollouts_v7[box.path(own.file)], { stamp: stampOf(box, unnamed) });
});

/** How earlier versions left the sync state and the store, after which the next sync must read no rollout again. */
const EARLIER_FORMS = {
  'objects, before their records': (box) =>
    changeState(box, (state) => {
      for (const name of ['source_fingerprint', 'codex_rollout_entries_taken_back', 'codex_rollout_entries_as_objects'])
        delete state[name];
    }),
  // The version before this one: the same sync state but for the entries and the stamps of the state markers.
  'texts, with state markers stamped 4': (box) => {
    changeState(box, (state) => {
      delete state.codex_rollout_entries_as_objects;
      state.codex_rollouts_v7 = mapEntries(state.codex_rollouts_v7, textEntry);
      state.codex_state_markers_v2 = 4;
    });
    box.sql(
      "UPDATE transcript_cursors SET parser_state_json = json_set(parser_state_json, '$.codex.state_markers', 4)",
    );
  },
};

for (const [form, writeEarlier] of Object.entries(EARLIER_FORMS)) {
  test(`a sync state whose entries are ${form} passes over the rollouts it vouches for, and heals`, async (t) => {
    const kept = rollout('kept').turn('One', 'Two');
    const grown = rollout('grown').turn('Three', 'Four');
    const child = subagent('child', 'grown').turn('Task', 'Done');
    const box = sandbox(t);
    const settle = (session) => fs.utimesSync(box.path(session.file), START_MS / 1000, START_MS / 1000);
    for (const session of [kept, grown, child]) settle(session, session.write(box));
    await zarvick.sync();
    const answers = () =>
      box.column("SELECT text FROM session_events WHERE role = 'assistant' ORDER BY session_id, id");

    writeEarlier(box);
    // Rows that only a read would change: the same bytes but one word, at the same stamp.
    box.write(kept.file, kept.text.replace('"Two"', '"Owt"'));
    settle(kept);
    grown.turn('Five', 'Six').write(box);
    await zarvick.sync();
    assert.deepEqual(answers(), ['Done', 'Four', 'Six', 'Two']);
    const entries = [[child, true], [grown], [kept]].map(([session, isSubagent]) => {
      return [box.path(session.file), threadEntry(box, session, isSubagent)];
    });
    assert.deepEqual(readState(box).codex_rollouts_v7, Object.fromEntries(entries));

    changeState(box, (state) => delete state.source_fingerprint);
    await zarvick.sync();
    assert.deepEqual(answers(), ['Done', 'Four', 'Six', 'Two']);

    // With the rollout as it was read, the store is what a sync into an empty one makes.
    box.write(kept.file, kept.text);
    settle(kept);
    assertContent(box.dbPath, contentOf(await coldStore(box)));
  });
}

test('a store that an older fold wrote heals at the next sync', async (t) => {
  const session = rollout('s')
    .start()
    .user('Go')
    .item('function_call', { call_id: 'c', name: 'exec_command', arguments: '{"cmd":"ls"}' })
    .event('item_completed', { item: { type: 'CommandExecution', id: 'c', command: ['ls'], exit_code: 2 } })
    .item('function_call_output', { call_id: 'c', output: 'no such file' })
    .item('tool_search_call', { call_id: 'f', arguments: {} })
    .complete();
  const typedMs = START_MS + 3_250;
  for (const record of session.records.slice(3, 5)) record.timestamp = new Date(typedMs).toISOString();
  const box = sandbox(t);
  session.write(box);
  writeHistory(box, { session_id: 's', ts: Math.floor(typedMs / 1000), text: 'Go' });
  await zarvick.sync();
  const clean = content(box);

  // What the fold before wrote: the command twice, an unknown record, and the prompt of the history file beside it.
  box.sql(`INSERT INTO session_events (source, session_id, ts_ms, role, kind, text, event_uid, message_id)
    VALUES ('codex', 's', ${START_MS}, 'assistant', 'tool_use', 'exec_command ls', '6:native_command_call', '6:x');
    INSERT INTO session_markers (source, session_id, marker_uid, kind, subkind)
    VALUES ('codex', 's', '8:marker', 'unknown', 'tool_search_call');
    INSERT INTO history (source, session_id, prompt, timestamp_ms) VALUES ('codex', 's', 'Go', ${Math.floor(typedMs / 1000) * 1000});
    INSERT INTO history (source, session_id, prompt, timestamp_ms)
    VALUES ('codex', 's', '<subagent_notification>{}</subagent_notification>', ${START_MS});`);
  const stateFile = box.statePath;
  // The generation is part of the fingerprint, which is therefore not the one of the last sync.
  const { source_fingerprint, codex_rollouts_v7, ...state } = JSON.parse(fs.readFileSync(stateFile));
  state.codex_state_markers_v2 = 1;
  state.codex_rollouts_v7 = mapEntries(codex_rollouts_v7, (entry) => ({ ...entry, state_markers: 1 }));
  fs.writeFileSync(stateFile, JSON.stringify(state));

  await zarvick.sync();
  assert.deepEqual(content(box), clean);
});

test('a thinking is kept once in its request, whether its twin is read in the same sync or a later one', async (t) => {
  const summary = (id, text) => ({ id, summary: [{ type: 'summary_text', text }], content: null });
  const session = rollout('s')
    .start()
    .user('Go')
    .thinking('Look.')
    .item('reasoning', summary('rs_1', 'Look.'))
    .thinking('Look.')
    .spend(100, 10)
    .item('reasoning', summary('rs_2', 'Look.'))
    .thinking('Look.')
    .assistant('Done')
    .spend(100, 10)
    .complete()
    .start()
    .user('More')
    .thinking('Look.')
    .assistant('Ok')
    .spend(100, 10)
    .complete();
  const kept = [
    ['5:agent_reasoning', null, 'Look.'],
    ['9:reasoning_summary:0', 'rs_2', 'Look.'],
    ['19:agent_reasoning', null, 'Look.'],
  ];
  for (const [way, sizes] of [
    ['at once', [session.records.length]],
    ['a line at a time', session.records.map((_, index) => index + 1)],
  ]) {
    await t.test(way, async (t) => {
      const box = sandbox(t);
      for (const size of sizes) {
        box.write(session.file, jsonl(session.records.slice(0, size)));
        await zarvick.sync();
      }
      assert.deepEqual(events(box, 'event_uid, provider_message_id, text', "kind = 'thinking'"), kept);
    });
  }
});

test('CODEX_HOME moves the home', async (t) => {
  const box = sandbox(t);
  seed(box);
  rollout('moved', { file: 'elsewhere/sessions/rollout-moved.jsonl' }).write(box);
  process.env.CODEX_HOME = box.path('elsewhere');
  assert.deepEqual(
    (await zarvick.discoverSessions()).sessions.map(({ sessionId }) => sessionId),
    ['moved'],
  );
});

test("a reasoning item's readable summary is thinking, once, and its encrypted content is none", async (t) => {
  const summary = (...texts) => texts.map((text) => ({ type: 'summary_text', text }));
  const reasoning = (id, parts) => ({ id, summary: parts, content: null, encrypted_content: 'c2VjcmV0' });
  const box = await synced(
    t,
    rollout('s')
      .start()
      .user('Go')
      .item('reasoning', reasoning('rs_1', summary('Look first.', ' ')))
      .item('reasoning', reasoning('rs_2', []))
      .thinking('Then write.')
      .item('reasoning', reasoning('rs_3', summary('Then write.')))
      .assistant('Done')
      .spend(100, 10)
      .complete(),
  );
  assert.deepEqual(events(box, 'event_uid, provider_message_id, text', "kind = 'thinking'"), [
    ['5:reasoning_summary:0', 'rs_1', 'Look first.'],
    ['7:agent_reasoning', null, 'Then write.'],
  ]);
  assert.deepEqual(markers(box, 'subkind, payload_json', "kind = 'encrypted_reasoning'"), [
    ['reasoning', '{"bytes":8}'],
    ['reasoning', '{"bytes":8}'],
    ['reasoning', '{"bytes":8}'],
  ]);
});
