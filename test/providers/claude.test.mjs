import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import {
  CWD,
  MODEL,
  PROJECT,
  START_MS,
  seed,
  subagent,
  text,
  thinking,
  toolResult,
  toolUse,
  transcript,
  usage,
  writeHistory,
  writeMeta,
} from '../fixtures/claude.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';
import { zstdFrame } from '../support/zstd.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const hydrate = (sessionId, options) => zarvick.hydrateSession({ source: 'claude', sessionId, ...options });
const streaming = (id) => ({ id, stop_reason: null });
const reminder = (text) => `<system-reminder>${text}</system-reminder>`;

const events = (box, columns, where = '1') =>
  box.rows(`SELECT ${columns} FROM session_events WHERE ${where} ORDER BY ts_ms, id`);
const texts = (box, where) => events(box, 'text', where).flat();
const markers = (box, columns) => box.rows(`SELECT ${columns} FROM session_markers ORDER BY id`);
const prompts = (box) => box.column('SELECT prompt FROM history ORDER BY timestamp_ms');
const edges = (box, columns = 'parent_session_id, child_session_id, relationship') =>
  box.rows(`SELECT ${columns} FROM session_relationships ORDER BY child_session_id, parent_session_id`);
const syncStateFile = (box) => box.statePath;
const syncState = (box) => JSON.parse(fs.readFileSync(syncStateFile(box), 'utf8'));

async function synced(t, ...transcripts) {
  const box = sandbox(t);
  for (const transcript of transcripts) transcript.write(box);
  await zarvick.sync();
  return box;
}

/** What the store holds, without the columns that depend on when and in which order it was written. */
function content(box) {
  const stable = ({ id, revision, created_ms, updated_ms, ...row }) => JSON.stringify(row);
  return Object.fromEntries(Object.entries(box.dump()).map(([table, rows]) => [table, rows.map(stable).sort()]));
}

async function coldContent(box) {
  box.remove('.local');
  await zarvick.sync();
  return content(box);
}

/** Makes every transcript look as if it had been seen unchanged for two minutes. */
function settle(box) {
  box.sql(`UPDATE transcript_cursors SET parser_state_json = json_set(parser_state_json, '$.file.unchanged_since_ms',
    parser_state_json ->> '$.file.unchanged_since_ms' - 120000)`);
}

describe('records', () => {
  test('one sync stores a session that search, the catalog and hydration answer for', async (t) => {
    const box = sandbox(t);
    const id = seed(box);
    await zarvick.sync();

    assert.deepEqual(events(box, 'role, kind, text'), [
      ['user', 'text', 'Add a price formatter to the shop'],
      ['assistant', 'thinking', 'The formatter belongs beside the cart.'],
      ['assistant', 'tool_use', 'Bash npm test'],
      ['tool_result', 'tool_result', 'formatPrice is not defined'],
      ['assistant', 'tool_use', `Edit ${CWD}/price.js`],
      ['tool_result', 'tool_result', 'ok'],
      ['assistant', 'text', 'I added formatPrice to price.js.'],
      ['user', 'text', 'Thanks, now describe it'],
      ['assistant', 'text', 'It prints an amount with its currency sign.'],
    ]);
    assert.deepEqual(
      events(
        box,
        'event_uid, parent_id, ts_ms, cwd, git_branch, model, request_id, provider_message_id, stop_reason, agent_version',
      )[1],
      [`${id}-2:0`, `${id}-1`, START_MS + 2000, CWD, 'main', MODEL, 'req-msg-plan', 'msg-plan', 'end_turn', '2.1.0'],
    );
    assert.deepEqual(box.rows('SELECT name, target, is_error FROM tool_calls ORDER BY id'), [
      ['Bash', 'npm test', 1],
      ['Edit', `${CWD}/price.js`, 0],
    ]);
    assert.deepEqual(box.rows('SELECT file_path, tool_name FROM file_edits'), [[`${CWD}/price.js`, 'Edit']]);
    assert.deepEqual(prompts(box), ['Add a price formatter to the shop', 'Thanks, now describe it']);
    assert.deepEqual(
      (await zarvick.search('currency')).map((match) => match.sessionId),
      [id],
    );

    const [entry] = await zarvick.listSessionCatalog();
    assert.deepEqual(
      [
        entry.title,
        entry.firstPrompt,
        entry.lastAssistantText,
        entry.firstActivityMs,
        entry.lastActivityMs,
        entry.models,
        entry.originator,
      ],
      ['Price formatter', prompts(box)[0], texts(box).at(-1), START_MS + 1000, START_MS + 9000, [MODEL], 'cli'],
    );
    const { usage: total, requestCount } = await zarvick.getSessionUsage('claude', id);
    assert.deepEqual([requestCount, total.inputTokens, total.outputTokens, total.cacheReadTokens], [4, 130, 55, 1000]);
    assert.deepEqual((await hydrate(id)).evidence, {
      prompts: 2,
      events: 9,
      toolCalls: 2,
      fileEdits: 1,
      relatedSessions: 0,
    });
  });

  test('what the client writes as the user is no prompt', async (t) => {
    const cases = [
      ['Caveat: The messages below were generated by the user while running local commands.', 'slash_command_caveat'],
      ['  <command-message>init</command-message>', 'slash_command_invocation', { isMeta: true }],
      ['<local-command-stderr>no</local-command-stderr>', 'slash_command_output'],
      ['<task-notification>done', 'task_notification'],
      ['finished', 'task_notification', { origin: { kind: 'task-notification' } }],
      ['queued', 'task_notification', { attachment: { commandMode: 'task-notification' } }],
      ['<user-prompt-submit-hook ok>', 'hook_output'],
      ['<bash-input>ls', 'bash_passthrough_input'],
      ['<bash-stderr>', 'bash_passthrough_output'],
      ['injected', 'meta', { isMeta: true }],
      ['/CONTINUE', 'resume_marker'],
      ['/resumed', null],
      ['<hook>', null],
    ];
    const session = transcript('s');
    for (const [content, , extra] of cases) session.user(content, extra);
    const box = await synced(t, session);

    assert.deepEqual(
      events(box, 'text, control_kind'),
      cases.map(([content, kind]) => [content, kind]),
    );
    assert.deepEqual(prompts(box), ['/resumed', '<hook>']);
    assert.deepEqual(box.column('SELECT first_prompt FROM sessions'), ['/resumed']);
  });

  test('reminders are split off the main conversation, with their tags', async (t) => {
    const session = transcript('s')
      .user(`a${reminder('one')}b <system-reminder>open`)
      .user([text(reminder('alone'))])
      .user(`c${reminder('kept')}`, { isSidechain: true });
    const box = await synced(t, session);

    assert.deepEqual(events(box, 'event_uid, text, control_kind'), [
      ['s-1:0', 'ab', null],
      ['s-1:0:reminder:0', reminder('one'), 'system_reminder'],
      ['s-1:0:reminder:1', '<system-reminder>open', 'system_reminder'],
      ['s-2:0:reminder:0', reminder('alone'), 'system_reminder'],
      ['s-3:0', `c${reminder('kept')}`, null],
    ]);
    assert.deepEqual(prompts(box), ['ab']);
  });

  test('a slash command is one marker, which its output completes in a later sync', async (t) => {
    const session = transcript('s')
      .user('Caveat: The messages below were generated by the user while running local commands.')
      .user('<command-name>/cost</command-name><command-args>all</command-args>');
    const box = await synced(t, session);
    session
      .user('<local-command-stdout>4 €</local-command-stdout>')
      .user('<local-command-stdout>more</local-command-stdout>')
      .user('<local-command-stderr>no</local-command-stderr>')
      .write(box);
    await zarvick.sync();

    const [[uid, parent, time, payload], ...others] = markers(box, 'marker_uid, parent_id, ts_ms, payload_json');
    assert.deepEqual([uid, parent, time, others], ['s-2:slash_command', 's-1', START_MS + 2000, []]);
    assert.deepEqual(JSON.parse(payload), {
      caveat_event_uid: 's-1:0',
      command_args: 'all',
      command_name: '/cost',
      invocation_event_uid: 's-2:0',
      output_event_uid: 's-3:0',
      stdout_bytes: 5,
      stderr_event_uid: 's-5:0',
      stderr_bytes: 2,
    });
  });

  test('records and blocks that are no conversation become markers', async (t) => {
    const title = { type: 'custom-title', customTitle: ' Mine ', sessionId: 's' };
    const session = transcript('s')
      .raw({ type: 'summary', summary: 'Earlier', leafUuid: 'leaf' })
      .assistant([{ type: 'image' }], { usage: usage(1, 1, 700) })
      .assistant('Overloaded', { model: '<SYNTHETIC> ', usage: usage(0, 0) }, { isApiErrorMessage: true })
      .record('system', { compactMetadata: { trigger: 'auto', preTokens: 900 } })
      .record('system', { subtype: 'turn_duration' })
      .user('   ')
      .raw(title);
    const box = await synced(t, session);

    assert.deepEqual(markers(box, 'marker_uid, kind, subkind, text, payload_json'), [
      ['leaf:marker', 'summary', 'summary', null, '{"leaf_uuid":"leaf","summary":"Earlier"}'],
      ['s-2:0:block', 'unsupported_block', 'image', null, '{"bytes":16,"has_signature":false}'],
      ['s-3:marker', 'local_notice', 'synthetic', 'Overloaded', '{"is_api_error_message":true}'],
      [
        's-4:marker',
        'compaction_boundary',
        'compact_boundary',
        null,
        '{"pre_tokens":900,"tokens_before_compact":700,"trigger":"auto"}',
      ],
      ['s-5:marker', 'unknown', 'turn_duration', null, null],
      ['s-6:marker', 'unknown', 'user', null, null],
      [`s:sha256:${sha256(JSON.stringify(title))}:marker`, 'unknown', 'custom-title', null, null],
    ]);
    assert.deepEqual(texts(box), []);
    assert.deepEqual(box.rows('SELECT title, last_assistant_text, models_json FROM sessions'), [
      ['Mine', null, `["${MODEL}"]`],
    ]);
  });

  test('the log of an API request does not repeat the conversation', async (t) => {
    const copy = { type: 'api-request-blob', sessionId: 's', message: { role: 'user', content: [text('hello')] } };
    const box = await synced(t, transcript('s').user('hello').raw(copy));

    assert.deepEqual(
      [texts(box), prompts(box), markers(box, 'subkind')],
      [['hello'], ['hello'], [['api-request-blob']]],
    );
  });

  test('tool results are numbered, and describe their calls and subagents', async (t) => {
    const patch = { structuredPatch: [{ patch: '--- a\n+x\n+y\n-z' }], userModified: true };
    const session = transcript('s')
      .tool('own', 'Write', { file_path: 7, path: '/a' }, 'Output TRUNCATED', { toolUseResult: patch })
      .assistant([toolUse('top', 'Edit', { file_path: '/b' }), toolUse('find', 'Grep', { path: '/c' })])
      .user([toolResult('top', ' ')], { toolUseResult: { ...patch, agentId: 'from-record' } })
      .user([
        toolResult('own', [text('x')], { _meta: { replaces: ['p', 1] }, toolUseResult: { ...patch, agentId: 'kid' } }),
      ])
      .record('system', { parent_tool_use_id: 'own', agent_id: 'kid', status: 'Aborted', content: 'stopped' });
    const box = await synced(t, session);

    assert.deepEqual(texts(box, "kind = 'tool_use'"), ['Write /a', 'Edit /b', 'Grep {"path":"/c"}']);
    const facts =
      'text, tool_use_id, call_index, event_index, payload_truncated, result_status, error_signal, agent_id';
    assert.deepEqual(events(box, facts, "kind = 'tool_result'"), [
      ['Output TRUNCATED', 'own', 0, 0, 1, 'completed', null, null],
      [null, 'top', 0, 1, 0, 'completed', null, 'from-record'],
      ['[{"text":"x","type":"text"}]', 'own', 1, 2, 0, 'completed', null, 'kid'],
      ['stopped', 'own', 2, 3, 0, 'cancelled', 'subagent_status', 'kid'],
    ]);
    assert.deepEqual(
      box.rows('SELECT file_path, lines_added, lines_removed, user_modified FROM file_edits ORDER BY id'),
      [
        ['/a', 2, 1, 1],
        ['/b', 2, 1, 1],
      ],
    );
    assert.deepEqual(markers(box, 'marker_uid, kind, parent_id, payload_json'), [
      ['s-5:0:replacement', 'tool_replacement', 's-4', '{"replaces":["p"]}'],
      ['s-5:0:agent', 'subagent_notification', 'own', '{"agent_id":"kid","tool_use_id":"own"}'],
      [
        's-6:marker',
        'subagent_notification',
        'own',
        '{"agent_id":"kid","parent_tool_use_id":"own","status":"Aborted"}',
      ],
    ]);
  });

  test('a result settles its call, and the structured result beside it counts the lines of its edit', async (t) => {
    const hunks = [
      { oldStart: 1, oldLines: 3, newStart: 1, newLines: 3, lines: ['-old', '+new', '+++', ' kept'] },
      { oldStart: 9, oldLines: 1, newStart: 9, newLines: 0, lines: ['---'] },
    ];
    const edited = (path) => ({ toolUseResult: { filePath: path, structuredPatch: hunks, userModified: false } });
    const session = transcript('s')
      .tool('failed', 'Bash', { command: 'false' }, 'exit 1', { is_error: true })
      .tool('quiet', 'Bash', { command: 'true' })
      .assistant([toolUse('hunks', 'Edit', { file_path: '/a' })])
      .user([toolResult('hunks', 'updated')], edited('/a'))
      .assistant([toolUse('both', 'Edit', { file_path: '/b' }), toolUse('open', 'Read', { file_path: '/c' })])
      .user([toolResult('both', 'updated')], edited('/b'))
      .user([toolResult('both', 'no error flag')], edited('/b'))
      .user([toolResult('both', 'refused', { is_error: true }), toolResult('both', 'again')], edited('/b'));
    const box = await synced(t, session);

    assert.deepEqual(box.rows('SELECT tool_use_id, is_error FROM tool_calls ORDER BY id'), [
      ['failed', 1],
      ['quiet', 0],
      ['hunks', 0],
      ['both', 1],
      ['open', null],
    ]);
    assert.deepEqual(
      box.rows('SELECT file_path, lines_added, lines_removed, user_modified FROM file_edits ORDER BY id'),
      [
        ['/a', 2, 2, 0],
        ['/b', 2, 2, 0],
      ],
    );
  });

  test('the records of one message share its final usage and remember their own', async (t) => {
    const session = transcript('s');
    for (const output of [1, 7, 12]) session.assistant(`part ${output}`, { id: 'm', usage: usage(3, output) });
    const box = await synced(t, session);

    assert.deepEqual(events(box, "token_json ->> 'output_tokens', record_token_json ->> 'output_tokens'"), [
      [12, 1],
      [12, 7],
      [12, null],
    ]);
  });

  test('withheld thinking is an event only while its message has nothing else', async (t) => {
    const withheld = [thinking('', 'sig')];
    const session = transcript('s')
      .assistant(withheld, { id: 'a' })
      .assistant('answer', { id: 'a' })
      .assistant(withheld, { id: 'b' })
      .user('next');
    const box = await synced(t, session);
    assert.deepEqual(texts(box), ['answer', '', 'next']);
    assert.deepEqual(markers(box, 'payload_json')[0], [
      '{"bytes":3,"has_signature":true,"provider_message_id":"a","request_id":"req-a"}',
    ]);

    session.assistant('late', { id: 'b' }).write(box);
    await zarvick.sync();
    assert.deepEqual(texts(box), ['answer', 'next', 'late']);
  });
});

describe('incremental reading', () => {
  test('a transcript fed in pieces ends with the rows of one cold read', async (t) => {
    const session = transcript('s')
      .raw({ type: 'summary', summary: 'Earlier', leafUuid: 'leaf' })
      .raw({ type: 'mode', sessionId: 's' })
      .user(`価格 🛒${reminder('note')}`)
      .assistant([thinking('', 'sig')], { ...streaming('m'), usage: usage(5, 1, 40) })
      .assistant([toolUse('t', 'Edit', { file_path: '/a' })], { ...streaming('m'), usage: usage(5, 2, 40) })
      .assistant('voilà', { id: 'm', usage: usage(5, 9, 40) })
      .user([toolResult('t', 'é', { is_error: true })])
      .record('system', { subtype: 'compact_boundary' })
      .user('<command-name>/cost</command-name>')
      .user('<local-command-stdout>4</local-command-stdout>')
      .tool('u', 'Bash', { command: 'ls' })
      .assistant('done');
    const box = sandbox(t);
    const bytes = Buffer.from(session.text);
    const isCut = (at) => [bytes[at - 1], bytes[at], bytes[at + 40]].includes(0x0a) || (bytes[at] & 0xc0) === 0x80;
    box.write(session.file, '');
    for (let from = 0, at = 1; at <= bytes.length; at++) {
      if (!isCut(at)) continue;
      box.append(session.file, bytes.subarray(from, at));
      from = at;
      await zarvick.sync();
    }

    assert.deepEqual(content(box), await coldContent(box));
  });

  // Each case: the transcripts of a first sync, and the one of them to which a line is then appended.
  for (const [name, make] of [
    [
      'one of several transcripts',
      () => [transcript('s').user('one').assistant('two'), transcript('r').user('three'), transcript('q').user('five')],
    ],
    [
      'the later file of a session written in two',
      () => [
        transcript('s', { file: `${PROJECT}/later.jsonl`, name: 'later', startMs: START_MS + 60_000 }).user('three'),
        transcript('s').user('one').assistant('two'),
      ],
    ],
    [
      "a subagent's journal",
      () => [
        subagent('s', 'a1').user('look').assistant('found'),
        transcript('s')
          .user('one')
          .assistant([toolUse('t', 'Task', { prompt: 'look' })]),
      ],
    ],
  ]) {
    test(`a line appended to ${name}, read alone, ends with the rows of one cold read`, async (t) => {
      const transcripts = make();
      const box = await synced(t, ...transcripts);
      // The record of that sweep's inventory hands the next sync the one transcript that changed.
      assert.ok(fs.existsSync(box.statePath.replace(/sync-state\.json$/, 'sync-inventory')));
      transcripts[0].user('four').write(box);
      await zarvick.sync();

      assert.deepEqual(content(box), await coldContent(box));
    });
  }

  test('a read that resumes at half a character keeps its cursor', async (t) => {
    const session = transcript('s').user('one');
    const box = await synced(t, session);
    box.append(session.file, Buffer.from('{"text":"€').subarray(0, -1));
    await zarvick.sync();

    assert.deepEqual(box.column('SELECT committed_offset FROM transcript_cursors'), [session.text.length]);
  });

  for (const [name, start] of [
    ['after other records', (session) => session.user('go')],
    ['that is all there is', (session) => session],
  ]) {
    test(`an unfinished message ${name} is held until its file has settled`, async (t) => {
      const box = await synced(t, start(transcript('s')).assistant('half', streaming('m')));
      const holding = box.dump();
      await zarvick.sync();
      assert.deepEqual(box.dump(), holding);
      assert.deepEqual([texts(box, "role = 'assistant'"), syncState(box).claude_holding_records], [[], true]);

      settle(box);
      await zarvick.sync();
      assert.deepEqual([texts(box, "role = 'assistant'"), syncState(box).claude_holding_records], [['half'], false]);
    });
  }

  test('a message too large to hold is stored as it stands', async (t) => {
    const box = await synced(t, transcript('s').assistant('x '.repeat(4 << 20), streaming('m')));

    assert.deepEqual(events(box, 'length(text)'), [[8 << 20]]);
    assert.ok((await hydrate('s')).diagnostics.some(({ code }) => code === 'HYDRATION_IN_PROGRESS_OVERFLOW'));
  });

  test('a change to one file changes no row of the others, and no file is written', async (t) => {
    const box = sandbox(t);
    seed(box);
    const agent = subagent('claude-seed', 'kid')
      .user('look')
      .assistant('found')
      .assistant('half', streaming('m'))
      .write(box);
    await zarvick.sync();
    const [before, stamp] = [box.dump(), fs.statSync(agent).ctimeMs];
    box.write(`${PROJECT}/empty.jsonl`, '');
    await zarvick.sync();

    assert.deepEqual([box.dump(), fs.statSync(agent).ctimeMs], [before, stamp]);
  });

  test('a rewritten, truncated or vanished transcript loses no row', async (t) => {
    const session = transcript('s').user('one').user('two');
    const box = await synced(t, session);
    transcript('s').user('ONE').user('two').user('three').write(box);
    await zarvick.sync();
    assert.deepEqual(texts(box), ['ONE', 'two', 'three']);

    const shorter = transcript('s').user('uno');
    shorter.write(box);
    await zarvick.sync();
    assert.deepEqual(texts(box), ['uno', 'two', 'three']);
    assert.deepEqual(box.column('SELECT committed_offset FROM transcript_cursors'), [shorter.text.length]);

    box.remove(session.file);
    await zarvick.sync();
    assert.deepEqual([texts(box).length, box.column('SELECT locator FROM transcript_cursors')], [3, []]);
  });

  test('rows deleted from the store come back', async (t) => {
    const box = sandbox(t);
    subagent(seed(box), 'kid').user('look').assistant('found').write(box);
    await zarvick.sync();
    const whole = content(box);
    for (const loss of [
      "session_events WHERE kind = 'thinking'",
      'tool_calls',
      "session_events WHERE session_id = 'kid'",
    ]) {
      box.sql(`DELETE FROM ${loss}`);
      await zarvick.sync();
      assert.deepEqual(content(box), whole, loss);
    }
  });

  test('rows of an older version are read again until their upgrade is marked', async (t) => {
    const box = sandbox(t);
    const session = transcript('s')
      .assistant([thinking('', 'c2ln')], { id: 'm' })
      .assistant([toolUse('call', 'Agent', {})], { id: 'm' })
      .user([toolResult('call', 'found')], { toolUseResult: { agentId: 'kid' } });
    const path = session.write(box);
    subagent('s', 'kid').assistant('found').write(box);
    await zarvick.sync();
    const [current, done] = [content(box), syncState(box)];
    const upgrades = [
      ['claude_tool_result_fidelity', 'UPDATE session_events SET event_index = NULL'],
      ['claude_raw_message_facts', 'UPDATE session_events SET raw_facts_version = 4, request_id = NULL', 4],
      ['claude_record_attribution', `UPDATE session_markers SET payload_json = '{"bytes":4}'`],
      ['claude_delegation_capture_v1', 'UPDATE session_events SET agent_id = NULL'],
      ['claude_delegation_capture_v1', 'UPDATE session_relationships SET child_model = NULL'],
      ['claude_subagent_records', 'UPDATE tool_calls SET is_error = NULL'],
      [
        'claude_sidecar_layout',
        `INSERT INTO session_relationships (source, parent_session_id, relationship_uid, relationship, identity_status,
           evidence_kind, evidence_locator, created_ms, updated_ms)
         VALUES ('claude', 's', 'old', 'delegated', 'unlinked', 'claude_sidechain_records', '${path}', 1, 1)`,
      ],
    ];
    for (const [index, [marker, downgrade, version]] of upgrades.entries()) {
      box.sql(downgrade);
      box.write(syncStateFile(box), { ...syncState(box), [marker]: version });
      box.write(`${PROJECT}/empty-${index}.jsonl`, '');
      await zarvick.sync();
      assert.deepEqual([content(box), syncState(box)[marker]], [current, done[marker]], downgrade);
    }
  });

  test('an unchanged transcript gets its missing continuity evidence back', async (t) => {
    // A new file decided before the transcript is written first; one decided after it, once the transcript is decided.
    for (const name of ['empty', 'z-empty']) {
      const box = await synced(t, transcript('s').user('one'), transcript('r').user('two'));
      box.sql("DELETE FROM session_continuity_evidence WHERE session_id = 's'");
      box.write(`${PROJECT}/${name}.jsonl`, '');
      await zarvick.sync();

      assert.deepEqual(box.column('SELECT session_id FROM session_continuity_evidence ORDER BY 1'), ['r', 's'], name);
    }
  });
});

describe('bad input', () => {
  test('a bad line costs only itself, and one over the line cap is named at the sync', async (t) => {
    const [first, last] = transcript('s').user('first').user('last').records;
    const box = sandbox(t);
    const huge = (record) => JSON.stringify({ ...record, uuid: 'huge', padding: 'x'.repeat(16 << 20) });
    const bad = ['{"cut":', '[1]', ''];
    const file = box.write(
      `${PROJECT}/s.jsonl`,
      Buffer.concat([Buffer.from(jsonl(first, bad, huge(first))), Buffer.from([0xff, 0x0a]), Buffer.from(jsonl(last))]),
    );
    const { stderr } = await box.spawn('await zarvick.sync();').done;

    const skipped = (path, offset) =>
      `zarvick: ${path}: the line at byte ${offset} is longer than 16 MiB and was skipped`;
    assert.ok(stderr.includes(skipped(file, Buffer.byteLength(jsonl(first, bad)))), stderr);
    assert.deepEqual(texts(box), ['first', 'last']);
    assert.equal(
      (await hydrate('s')).diagnostics.find(({ code }) => code === 'HYDRATION_OVERSIZED_RECORDS').recordsParsed,
      1,
    );
  });

  test('a bad file costs only itself', async (t) => {
    const box = sandbox(t);
    transcript('a-mixed').user('one').user('two', { sessionId: 'other' }).write(box);
    box.write(`${PROJECT}/b-binary.jsonl`, Buffer.from([0xff, 0xfe, 0x0a]));
    execFileSync('mkfifo', [box.path(PROJECT, 'c-pipe.jsonl')]);
    fs.symlinkSync('nowhere', box.path(PROJECT, 'd-link.jsonl'));
    transcript('z').user('fine').write(box);
    // However quiet the sync, it names each file that it passes over.
    const { stderr } = await box.spawn('await zarvick.sync();', { QUIET_SYNC_OUTPUT: '1' }).done;

    const file = (name) => box.path(PROJECT, name);
    const conflict = `conflicting sessionId values in Claude transcript ${file('a-mixed.jsonl')}`;
    assert.equal(
      stderr,
      [
        `  [claude-sessions] could not read ${file('a-mixed.jsonl')}: ${conflict}`,
        `  [claude-sessions] could not read claude transcript ${file('b-binary.jsonl')}: no record decoded`,
        `  [claude-sessions] could not open ${file('c-pipe.jsonl')} (skipped)`,
        `  [claude-sessions] could not open ${file('d-link.jsonl')} (skipped)`,
        'zarvick: 1 history source(s) failed; 26 source(s) completed:',
        `  [claude-metadata] ${conflict}`,
        '',
      ].join('\n'),
    );
    assert.deepEqual(texts(box), ['fine']);
    const { diagnostics } = await zarvick.discoverSessions({ sources: ['claude'] });
    assert.deepEqual(diagnostics.map(({ error }) => error).sort(), [
      'conflicting sessionId values in Claude transcript',
      'no parseable JSON records in the first 1 record(s)',
    ]);
  });

  test('a cursor that cannot be read starts its transcript over', async (t) => {
    const session = transcript('s').tool('a', 'Bash', { command: 'ls' });
    const box = await synced(t, session);
    box.sql(
      "UPDATE transcript_cursors SET parser_state_json = json_set(parser_state_json, '$.claude.tool_results', 'broken')",
    );
    session.tool('b', 'Bash', { command: 'pwd' }).write(box);
    await zarvick.sync();

    assert.deepEqual(events(box, 'event_index', "kind = 'tool_result'"), [[0], [1]]);
  });
});

describe('related sessions', () => {
  const delegating = (session, callId) => session.tool(callId, 'Agent', { prompt: 'look' });

  test('a subagent is a session of its own that only its edge names', async (t) => {
    const box = sandbox(t);
    const agent = subagent('s', 'kid').user('look', { attributionAgent: 'general' }).assistant('found');
    const sidecar = writeMeta(box, agent, {
      agentType: 'Explore',
      description: 'Look',
      model: 'haiku',
      spawnDepth: 1,
      toolUseId: 't',
    });
    for (const file of [agent, delegating(transcript('s').user('go'), 't')]) file.write(box);
    await zarvick.sync();

    const labels =
      'child_agent_type, child_agent_name, child_model, spawn_depth, evidence_ref, spawned_at_ms, child_has_events';
    assert.deepEqual(edges(box), [['s', 'kid', 'delegated']]);
    assert.deepEqual(edges(box, labels), [['Explore', 'Look', 'haiku', 1, 't', START_MS + 1000, 1]]);
    assert.deepEqual([texts(box, "session_id = 'kid'"), prompts(box)], [['look', 'found'], ['go']]);
    assert.deepEqual(box.column('SELECT session_id FROM sessions'), ['s']);

    box.remove(sidecar);
    await zarvick.sync();
    assert.deepEqual(edges(box, labels), [['general', null, MODEL, null, null, START_MS + 1000, 1]]);

    // The transcript has not changed, but the sidecar that is back is read.
    writeMeta(box, agent, { agentType: 'Explore', description: 'Look', model: 'haiku', spawnDepth: 1, toolUseId: 't' });
    await zarvick.sync();
    assert.deepEqual(edges(box, labels), [['Explore', 'Look', 'haiku', 1, 't', START_MS + 1000, 1]]);
  });

  test("a subagent keeps its turns though its transcript logs API requests under the parent's id", async (t) => {
    const box = sandbox(t);
    const parent = delegating(transcript('s').user('go'), 't').assistant('done', { usage: usage(10, 7) });
    const agent = subagent('s', 'kid').user('look');
    const log = { sessionId: 's', agentId: 'kid', timestamp: new Date(START_MS).toISOString() };
    agent
      .raw({ type: 'api-request-shape', shapeHash: 'h', ...log })
      .raw({ type: 'api-request-blob', hash: 'b', ...log });
    agent.raw({ type: 'api-request', id: 'r', ...log }).tool('grep', 'Bash', { command: 'grep -c export' });
    agent.assistant('found', { usage: usage(20, 11) });
    const own = parent.write(box);
    const newer = (Date.now() + 60_000) / 1000;
    fs.utimesSync(agent.write(box), newer, newer);
    writeMeta(box, agent, { toolUseId: 't', spawnDepth: 1 });

    const parts = async () => {
      const answers = {};
      for (const id of ['s', 'kid']) {
        const { usage: total } = await zarvick.getSessionUsage('claude', id);
        const { toolCalls } = await zarvick.getSessionToolCallsPage('claude', id);
        answers[id] = [total.outputTokens, toolCalls.map(({ name }) => name), texts(box, `session_id = '${id}'`)];
      }
      const [entry] = await zarvick.listSessionCatalog();
      const tree = await zarvick.getSessionTree({ source: 'claude', sessionId: 's' });
      const { children } = await zarvick.getSessionChildrenPage({ source: 'claude', sessionId: 's' });
      const { asChild } = await zarvick.getSessionRelationships({ source: 'claude', sessionId: 'kid' });
      return {
        answers,
        catalog: [entry.sessionId, entry.rawPath, entry.firstPrompt, entry.lastAssistantText],
        graph: [
          tree.nodes.map(({ sessionId }) => sessionId).sort(),
          children.map(({ childSessionId }) => childSessionId),
          asChild.map(({ parentSessionId, relationship }) => [parentSessionId, relationship]),
        ],
      };
    };
    const expected = {
      answers: {
        s: [5 + 7, ['Agent'], ['go', 'Agent {"prompt":"look"}', 'ok', 'done']],
        kid: [5 + 11, ['Bash'], ['look', 'Bash grep -c export', 'ok', 'found']],
      },
      catalog: ['s', own, 'go', 'done'],
      graph: [['kid', 's'], ['kid'], [['s', 'delegated']]],
    };
    await zarvick.sync();
    assert.deepEqual(await parts(), expected);

    box.remove('.local');
    await zarvick.discoverSessions();
    assert.deepEqual((await hydrate('s')).relatedSessionIds, ['kid']);
    assert.deepEqual(await parts(), expected);

    // A store that an older version wrote: the session cataloged under its subagent's transcript.
    await zarvick.sync();
    box.sql(`UPDATE sessions SET raw_path = '${agent.file.replace(PROJECT, box.path(PROJECT))}', first_prompt = NULL`);
    box.write(syncStateFile(box), { ...syncState(box), claude_subagent_records: 0 });
    box.write(`${PROJECT}/empty.jsonl`, '');
    await zarvick.sync();
    assert.deepEqual((await parts()).catalog, expected.catalog);
  });

  test('a nested subagent hangs from its caller, whichever is read first', async (t) => {
    const box = sandbox(t);
    delegating(transcript('s'), 'to-m').write(box);
    for (const [id, spawnDepth] of [
      ['a', 2],
      ['m', 1],
      ['z', 2],
    ]) {
      const agent = subagent('s', id).user('look');
      if (id === 'm') delegating(delegating(agent, 'to-a'), 'to-z');
      agent.write(box);
      writeMeta(box, agent, { spawnDepth, toolUseId: `to-${id}` });
    }
    const tree = [
      ['m', 'a'],
      ['s', 'm'],
      ['m', 'z'],
    ];
    await zarvick.sync();
    assert.deepEqual(edges(box, 'parent_session_id, child_session_id'), tree);

    box.remove('.local');
    await zarvick.discoverSessions();
    await hydrate('s');
    assert.deepEqual(edges(box, 'parent_session_id, child_session_id'), tree);
  });

  test('the rows of an agent transcript move as it shows whose it is', async (t) => {
    const agent = subagent('s', 'kid').user('one', { agentId: undefined });
    const box = await synced(t, agent);
    const syncWarnings = async () => (await box.spawn('await zarvick.sync()').done).stderr;
    const owners = () => events(box, 'session_id').flat();
    assert.deepEqual(
      [owners(), edges(box, 'identity_status, evidence_kind')],
      [['s'], [['unlinked', 'claude_sidechain_records']]],
    );

    agent.user('two').write(box);
    assert.equal(await syncWarnings(), '');
    assert.deepEqual([owners(), edges(box)], [['kid', 'kid'], [['s', 'kid', 'delegated']]]);

    agent.user('three', { isSidechain: false }).write(box);
    assert.equal(await syncWarnings(), '');
    assert.deepEqual([owners(), edges(box)], [['s', 's', 's'], []]);
  });

  test('numbered rows of older versions leave the parent only when they are unmistakable', async (t) => {
    const box = await synced(t, transcript('s').user('go'));
    const legacy = [
      ['agent-kid:1', 'once'],
      ['agent-kid:2', 'twice'],
      ['agent-kid:3', 'twice'],
      ['agent-kid:4x', 'once'],
    ];
    for (const [id, text] of legacy) {
      box.sql(`INSERT INTO session_events (source, session_id, message_id, event_uid, ts_ms, role, kind, text)
        VALUES ('claude', 's', '${id}', '${id}:0', 5, 'user', 'text', '${text}')`);
    }
    const anonymous = { uuid: undefined, timestamp: 5 };
    subagent('s', 'kid').user('once', anonymous).user('twice', anonymous).write(box);
    await zarvick.sync();

    assert.deepEqual(events(box, 'message_id', "session_id = 's'").flat(), [
      'agent-kid:2',
      'agent-kid:3',
      'agent-kid:4x',
      's-1',
    ]);
  });

  test('a journal that an older version read as a transcript hands its session over', async (t) => {
    const box = await synced(t, transcript('s').user('go'));
    const journal = box.write(
      `${PROJECT}/s/subagents/flow/journal.jsonl`,
      jsonl({ type: 'started', uuid: 'j', sessionId: 's' }),
    );
    box.sql(`INSERT INTO transcript_cursors (source, locator, updated_ms) VALUES ('claude', '${journal}', 0);
      INSERT INTO session_markers (source, session_id, marker_uid, kind, subkind) VALUES ('claude', 's', 'j:marker', 'unknown', 'started');
      UPDATE sessions SET raw_path = '${journal}'; UPDATE session_observations SET raw_locator = '${journal}'`);
    box.write(`${PROJECT}/empty.jsonl`, '');
    await zarvick.sync();

    const paths = 'SELECT raw_path FROM sessions UNION SELECT raw_locator FROM session_observations';
    assert.deepEqual([box.column(paths), markers(box, 'kind')], [[box.path(PROJECT, 's.jsonl')], []]);
    assert.deepEqual(box.column(`SELECT 1 FROM transcript_cursors WHERE locator = '${journal}'`), []);
  });

  test('continuations, forks and resumes become edges', async (t) => {
    const box = await synced(
      t,
      transcript('a-chained').user('on', { parentUuid: 'origin-1' }),
      transcript('b-continued').user('on', { continued_from_session_id: ' origin ' }),
      transcript('c-forked').user('aside', { forkSessionId: 'origin' }),
      transcript('d-resumed').user('<command-name>/Resume</command-name><command-args> origin now</command-args>'),
      transcript('e-quoted').user(`hello${reminder('/resume origin')}`),
      transcript('origin').user('start'),
    );

    assert.deepEqual(edges(box), [
      ['origin', 'a-chained', 'continuation'],
      ['origin', 'b-continued', 'continuation'],
      ['origin', 'c-forked', 'fork'],
      ['origin', 'd-resumed', 'resume'],
    ]);
  });

  test('a local copy of a hosted session is linked once that session is known', async (t) => {
    const box = await synced(t, transcript('s').user('go', { teleportedSessionInfo: { sessionId: 'hosted' } }));
    assert.deepEqual(
      [box.column('SELECT remote_session_id FROM session_identity_correlations'), edges(box)],
      [['hosted'], []],
    );

    box.sql("INSERT INTO session_presences (source, session_id, location) VALUES ('claude', 'hosted', 'remote')");
    transcript('news').user('hello').write(box);
    await zarvick.discoverSessions();
    assert.deepEqual(edges(box), [['hosted', 's', 'materialized_local']]);
  });
});

describe('prompt history', () => {
  test('is imported from the configured root, a complete line at a time', async (t) => {
    const box = sandbox(t);
    process.env.CLAUDE_CONFIG_DIR = box.path('elsewhere');
    const backlog = Array.from({ length: 2000 }, () => ({ display: ' ' }));
    const first = { display: ' one ', sessionId: 's', project: CWD, timestamp: 5 };
    const file = box.write(
      'elsewhere/history.jsonl',
      `${jsonl(first, 'broken', backlog, { display: 'two', timestamp: 1.5 })}{"display":"three"}`,
    );
    const rows = () => box.rows('SELECT prompt, session_id, project, timestamp_ms FROM history ORDER BY id');
    await zarvick.sync();
    assert.deepEqual(rows(), [
      ['one', 's', CWD, 5],
      ['two', null, null, 0],
    ]);

    box.append(file, '\n');
    await zarvick.sync();
    assert.deepEqual([rows().length, syncState(box).claude.offset], [3, fs.statSync(file).size]);
  });

  test('and a transcript give a prompt once, at the time of its record, in either order', async (t) => {
    const box = sandbox(t);
    const at = (ms) => ({ timestamp: new Date(START_MS + ms).toISOString() });
    const line = (display, second) => ({ display, sessionId: 's', project: CWD, timestamp: START_MS + second * 1000 });
    const file = writeHistory(box, line('typed', 1), line('typed', 2));
    transcript('b').user('typed', at(1500)).write(box);
    const session = transcript('s').user('typed', at(1234));
    session.write(box);
    await zarvick.sync();
    session.user('again', at(5678)).write(box);
    await zarvick.sync();
    box.append(file, jsonl(line('again', 5)));
    await zarvick.sync();

    const rows = () => box.rows('SELECT prompt, session_id, timestamp_ms FROM history ORDER BY timestamp_ms');
    const once = [
      ['typed', 's', START_MS + 1234],
      ['typed', 'b', START_MS + 1500],
      ['typed', 's', START_MS + 2000],
      ['again', 's', START_MS + 5678],
    ];
    assert.deepEqual(rows(), once);
    await hydrate('s');
    assert.deepEqual(rows(), once);

    // A store that an older version wrote holds both.
    box.sql(
      `INSERT INTO history (source, session_id, prompt, timestamp_ms) VALUES ('claude', 's', 'again', ${START_MS + 5000})`,
    );
    box.write(syncStateFile(box), { ...syncState(box), claude_subagent_records: 0 });
    box.write(`${PROJECT}/empty.jsonl`, '');
    await zarvick.sync();
    assert.deepEqual(rows(), once);
    const hits = await zarvick.search('again');
    assert.deepEqual(
      hits.map(({ sessionId, matchSource }) => [sessionId, matchSource]),
      [['s', 'history']],
    );
  });

  test('loses a line that its transcript shows to be no prompt, unless it is one elsewhere', async (t) => {
    const box = sandbox(t);
    const line = (display, second) => ({ display, sessionId: 's', timestamp: START_MS + second * 1000 });
    writeHistory(box, line('shared', 1), line('/resume', 2));
    transcript('a', { cwd: '/other' }).user('shared').write(box);
    transcript('s').user('shared', { isMeta: true }).user('/resume').write(box);
    await zarvick.sync();

    assert.deepEqual(box.rows('SELECT prompt, session_id, project FROM history'), [['shared', 'a', '/other']]);
  });
});

describe('discovery and hydration', () => {
  test('discovery describes a long transcript by its two ends, and skips subagents', async (t) => {
    const box = sandbox(t);
    const session = transcript('long').user('first').assistant('hi');
    for (let turn = 0; turn < 400; turn++) session.raw({ type: 'mode' });
    session
      .raw({ type: 'custom-title', customTitle: 'Mine' })
      .user('x'.repeat(400_000))
      .raw({ type: 'ai-title', aiTitle: 'Theirs' });
    session.user('last', { gitBranch: 'topic', timestamp: '2025-02-01T00:00:00Z' }).write(box);
    box.write(`${PROJECT}/nameless.jsonl`, jsonl({ type: 'summary' }));
    subagent('long', 'kid').user('look').write(box);
    const { sessions } = await zarvick.discoverSessions();

    assert.deepEqual(sessions.map(({ sessionId }) => sessionId).sort(), ['long', 'nameless']);
    const long = sessions.find(({ sessionId }) => sessionId === 'long');
    assert.deepEqual(
      [long.firstPrompt, long.title, long.gitBranch, long.firstActivityMs, long.lastActivityMs, long.agentVersion],
      ['first', 'Mine', 'topic', START_MS + 1000, Date.UTC(2025, 1, 1), '2.1.0'],
    );
    await assert.rejects(
      hydrate('nameless'),
      coded('SESSION_SOURCE_MISMATCH', 'Claude transcript has no session identity'),
    );
  });

  test('discovery takes a time in milliseconds as well as one in text', async (t) => {
    transcript('s').user('one', { timestamp: 1000 }).user('two', { timestamp: 2000 }).write(sandbox(t));
    const [session] = (await zarvick.discoverSessions()).sessions;

    assert.deepEqual([session.firstActivityMs, session.lastActivityMs], [1000, 2000]);
  });

  test('hydration follows a transcript into its compressed copy, and says when it was rewritten', async (t) => {
    const box = sandbox(t);
    const session = transcript('s').user('one');
    session.write(box);
    await zarvick.discoverSessions();
    const hydrateCopy = async (copy) => {
      box.write(`${session.file}.zst`, zstdFrame(copy.text));
      const [metrics, ...notes] = (await hydrate('s')).diagnostics;
      return [metrics.recordsParsed, notes.map(({ code }) => code), texts(box)];
    };
    await hydrate('s');
    box.remove(session.file);

    assert.deepEqual(await hydrateCopy(session.user('two')), [1, [], ['one', 'two']]);
    assert.equal((await hydrate('s')).status, 'unchanged');
    assert.deepEqual(await hydrateCopy(transcript('s').user('uno')), [1, ['HYDRATION_SOURCE_ROTATED'], ['uno', 'two']]);
  });

  test('hydration reads on from its checkpoint, and writes the rows of a sync', async (t) => {
    const box = sandbox(t);
    const session = transcript('s').raw({ type: 'summary', leafUuid: 'leaf' }).tool('a', 'Agent', { prompt: 'look' });
    for (const file of [session, subagent('s', 'kid').user('look'), subagent('other', 'stranger').user('no')])
      file.write(box);
    await zarvick.discoverSessions();
    assert.deepEqual((await hydrate('s')).relatedSessionIds, ['kid']);
    session.tool('b', 'Write', { file_path: '/a' }).write(box);
    assert.equal((await hydrate('s')).diagnostics[0].recordsParsed, 2);

    box.remove(`${PROJECT}/other`);
    const { sessions, ...hydrated } = content(box);
    const { sessions: _, ...swept } = await coldContent(box);
    assert.deepEqual(hydrated, swept);
  });
});
