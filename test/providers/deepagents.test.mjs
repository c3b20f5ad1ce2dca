import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import {
  addCheckpoint,
  bytes,
  DATABASE,
  extension,
  message,
  overwrite,
  pack,
  READ_CALL,
  seed,
  START,
  THREAD,
  UPDATED,
} from '../fixtures/deepagents.mjs';
import { sessionIdOf, storedSessions } from '../support/database.mjs';
import { canonical, checkPlugin, eventRows, fingerprintOf, prompts, sha256, syncWarnings } from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { zarvick } from '../support/zarvick.mjs';

const CATALOG = { cwd: '/src/shop', gitBranch: 'main', title: 'Menu', firstActivityMs: START, lastActivityMs: UPDATED };
const captured = (id, role, content, extra) => ({
  id,
  role,
  content,
  tool_call_id: null,
  tool_calls: [],
  status: null,
  ...extra,
});
const discover = () => zarvick.discoverSessions({ sources: ['deepagents'] });
const human = (id, content = id) => message('human', id, content);
const calling = (args) => message('ai', 'm', null, { tool_calls: [{ ...READ_CALL, args }] });
/** A nil inside this many arrays. */
const nested = (levels) => bytes(`${'91'.repeat(levels)}c0`);

checkPlugin({
  source: 'deepagents',
  name: 'DeepAgents',
  seed,
  versionTag: 'dcode_checkpoint_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'tool_use', canonical(READ_CALL)],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['read_file', null, 0]],
  session: { ...CATALOG, firstPrompt: 'Price the café menu', lastAssistantText: 'Tea costs 4.' },
  shallow: { ...CATALOG, firstPrompt: undefined },
  fingerprint: () =>
    fingerprintOf({
      ...{ native_id: THREAD, id: sessionIdOf(THREAD), started: START, latest: UPDATED, checkpoint_id: 'c2' },
      ...{ title: 'Menu', cwd: '/src/shop', git_branch: 'main' },
      messages: [
        captured('m1', 'user', 'Price the café menu'),
        captured('m2', 'assistant', '', { tool_calls: [READ_CALL] }),
        captured('m3', 'tool', 'tea: 4', { tool_call_id: 'call-1', status: 'success' }),
        captured('m4', 'assistant', 'Tea costs 4.'),
      ],
    }),
  grow: (box, file) => (addCheckpoint(file, THREAD, 'c3', { writes: [human('zebra')] }), 'zebra'),
  corrupt: (box, file) => sqlite(file, 'DROP TABLE writes'),
  error: /unsupported DeepAgents database: missing writes/,
});

test('writes are folded onto the checkpoint, and the stored order follows', async (t) => {
  const box = sandbox(t);
  const remove = (id) => message('modifier', id);
  const steps = [
    [{ writes: [[human('a'), human('b'), human('c')], human('a', 'A')] }, 'A b c'],
    [{ writes: [remove('b'), human('b'), remove('unknown')] }, 'A c b'],
    [{ writes: [[human('x'), remove('__remove_all__'), human('y'), remove('__remove_all__'), human('z')]] }, 'z'],
    [{ writes: [overwrite(human('c'), human('z'))] }, 'c z'],
    [{ messages: [human('z'), remove('__remove_all__')], writes: [human('pending')] }, 'z pending'],
  ];
  for (const [index, [checkpoint, texts]] of steps.entries()) {
    addCheckpoint(box.path(DATABASE), 't', `c${index}`, checkpoint);
    assert.deepEqual(await syncWarnings(box), []);
    assert.deepEqual(eventRows(box, 'text').flat(), texts.split(' '));
    assert.deepEqual(prompts(box).sort(), texts.split(' ').sort());
  }
});

test('every kind of value reaches the arguments as JSON, and content blocks are flattened', async (t) => {
  const box = sandbox(t);
  const values = [
    ['c2', 'false'],
    ['c3', 'true'],
    ['ff', '-1'],
    ['d0 80', '-128'],
    ['d1 0100', '256'],
    ['d3 8000000000000000', '-9223372036854775808'],
    ['cf ffffffffffffffff', '18446744073709551615'],
    ['ca 3fc00000', '1.5'],
    ['cb 3ff0000000000000', '1.0'],
    ['cb 7ff8000000000000', 'null'],
    ['d9 01 61', '"a"'],
    ['dc 0001 c0', '[null]'],
    ['83 a162 01 a161 02 a162 03', '{"a":2,"b":3}'],
  ];
  const blocks = [
    'a',
    { type: 'reasoning', text: 'r' },
    bytes('83 07 c0 a474657874 a162 a474657874 a178'),
    { phase: 'analysis', text: 'p' },
    { content: 'c' },
    7,
  ];
  const tool_calls = [
    { ...READ_CALL, args: values.map(([digits]) => bytes(digits)) },
    { id: 'deep', name: 'f', args: nested(27) },
  ];
  addCheckpoint(box.path(DATABASE), 't', 'c', { messages: [message('ai', 'm1', blocks, { tool_calls })] });
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT args_json FROM tool_calls ORDER BY id'), [
    `[${values.map(([, json]) => json)}]`,
    `${'['.repeat(27)}null${']'.repeat(27)}`,
  ]);
  assert.deepEqual(eventRows(box, 'event_uid, text')[0], ['msg:6d31:text', 'a\nb\nc']);
});

test('each bad blob is refused with its own error', async (t) => {
  const box = sandbox(t);
  const malformed = 'malformed DeepAgents MsgPack';
  const cases = [
    ...['dd ffffffff', 'df ffffffff c0', 'db ffffffff', 'c9 ffffffff 05', 'c1', 'cb 00'].map((digits) => [
      bytes(digits),
      malformed,
    ]),
    [nested(100_000), malformed],
    [calling(nested(28)), malformed],
    [bytes('90 00'), 'trailing DeepAgents MsgPack bytes'],
    [{}, 'unsupported DeepAgents messages write'],
    [[extension(0xff, null)], 'unsupported DeepAgents extension -1'],
    [extension(5, ['m', 'C', {}, 'other']), 'unsupported DeepAgents message constructor'],
    [extension(5, ['m', 'C', {}, 'model_validate_json']), 'unsupported DeepAgents message class m.C'],
    [extension(2, ['langgraph.types', 'Overwrite', {}]), 'DeepAgents overwrite lacks value'],
    [human('x'.repeat(513)), 'invalid DeepAgents native message id'],
    [human('m', bytes('a1 ff')), 'DeepAgents content must be text'],
    [message('ai', 'm', null, { tool_calls: Array(129).fill(READ_CALL) }), 'DeepAgents tool-call count exceeds limit'],
    [calling(bytes('c4 00')), 'unsupported nested DeepAgents binary or extension'],
    [calling(bytes('81 01 01')), 'DeepAgents map key must be text'],
    [calling(undefined), 'DeepAgents tool call lacks arguments'],
    [pack('x'.repeat(8 << 20)), 'DeepAgents write blob exceeds limit'],
  ];
  cases.forEach(([write], index) => addCheckpoint(box.path(DATABASE), `t${index}`, 'c', { writes: [write] }));
  await discover();
  for (const [index, [, error]] of cases.entries()) {
    await assert.rejects(
      zarvick.hydrateSession({ source: 'deepagents', sessionId: sessionIdOf(`t${index}`) }),
      ({ message }) => message.includes(error),
      error,
    );
  }
});

test('long texts and arguments are bounded', async (t) => {
  const box = sandbox(t);
  const [content, args] = [`a${'é'.repeat(16_384)}`, 'x'.repeat(65_535)];
  addCheckpoint(box.path(DATABASE), 't', 'c', {
    messages: [human('h', content), calling(args), message('system', 's', content)],
  });
  await zarvick.sync();
  assert.deepEqual(prompts(box), [
    `${content.slice(0, -1)}\n[DeepAgents native text truncated: 32769 bytes; sha256=${sha256(content)}]`,
  ]);
  const descriptor = {
    kind: 'arguments',
    name: 'read_file',
    native_encoded_bytes: 65_537,
    native_id: 'call-1',
    native_sha256: sha256(`"${args}"`),
  };
  assert.deepEqual(box.column('SELECT args_json FROM tool_calls'), [
    canonical({ ...descriptor, projection: 'deepagents-native-tool-v1', truncated: true }),
  ]);
  assert.deepEqual(box.rows("SELECT marker_uid, payload_json FROM session_markers WHERE kind = 'system'"), [
    ['msg:73:system', canonical({ content: content.slice(0, 128), native_message_id: 's' })],
  ]);
});

test('times and titles fall back from the metadata to the blob and from the names to the metadata', async (t) => {
  const box = sandbox(t);
  const file = box.path('x.db');
  process.env.DEEPAGENTS_SESSIONS_DB = '~/x.db';
  addCheckpoint(file, 'a', 'c1', {
    metadata: { updated_at: '1970-01-01T00:00:00Z' },
    ts: '2024-01-01T00:00:00.123456+02:00',
  });
  addCheckpoint(file, 'a', 'c2', {
    metadata: { updated_at: '2025-01-01T00:00:00Z', thread_name: 'unused', git_branch: 'x'.repeat(1025) },
  });
  addCheckpoint(file, 'b', 'c1', { metadata: { thread_name: 'From metadata' } });
  sqlite(
    file,
    `CREATE TABLE dcode_thread_names (thread_id, name); INSERT INTO dcode_thread_names VALUES ('a', 'Given'), ('b', '${'x'.repeat(4097)}')`,
  );
  const { sessions } = await discover();
  const label = `root:${sha256(file)}`;
  assert.deepEqual(
    sessions.map((s) => [s.sessionId, s.title, s.firstActivityMs, s.lastActivityMs, s.gitBranch]),
    [
      [`${label}:62`, 'From metadata', UPDATED, UPDATED, undefined],
      [`${label}:61`, 'Given', 1_704_060_000_123, Date.UTC(2025, 0), undefined],
    ],
  );
});

test('the sessions of a sync that met a problem go with their database, though the home is as a clean sync left it', async (t) => {
  const directory = path.dirname(DATABASE);
  const removals = [
    ['the database', (box) => box.remove(DATABASE)],
    [
      'its directory, made again empty',
      (box) => {
        box.remove(directory);
        fs.mkdirSync(box.path(directory));
      },
    ],
  ];
  for (const [name, removal] of removals) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      fs.mkdirSync(box.path(directory), { recursive: true });
      await zarvick.sync();
      seed(box);
      addCheckpoint(box.path(DATABASE), 'b', 'c', { messages: [human('b')] });
      sqlite(box.path(DATABASE), "UPDATE checkpoints SET type = 'json' WHERE thread_id = 'b'");
      assert.equal((await syncWarnings(box)).filter((line) => line.includes('unreadable thread b')).length, 1);
      assert.deepEqual(storedSessions(box), [sessionIdOf(THREAD)]);
      removal(box);
      await zarvick.sync();
      assert.deepEqual(storedSessions(box), []);
    });
  }
});

test('a failing thread is passed over, and holds back the retirement of its database', async (t) => {
  const box = sandbox(t);
  const file = box.path(DATABASE);
  for (const thread of ['a', 'b']) addCheckpoint(file, thread, 'c', { messages: [human(thread)] });
  await zarvick.sync();
  sqlite(file, "DELETE FROM checkpoints WHERE thread_id = 'a'; UPDATE checkpoints SET type = 'json'");
  addCheckpoint(file, 'c', 'c', { messages: [human('c')] });
  const warnings = (await syncWarnings(box)).filter((line) => line.startsWith('DeepAgents'));
  assert.deepEqual(warnings, [
    'DeepAgents discovery skipped unreadable thread b: unsupported DeepAgents checkpoint encoding json',
  ]);
  assert.deepEqual(prompts(box), ['a', 'b', 'c']);
  sqlite(file, "UPDATE checkpoints SET type = 'msgpack'");
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), ['default:62', 'default:63']);
});

test('a checkpoint is held to its bounds before it is read', async (t) => {
  const box = sandbox(t);
  const file = box.path(DATABASE);
  const cases = [
    ['c2', "type = printf('%65s', 'x')", 'DeepAgents checkpoint encoding exceeds limit'],
    ['c2', 'checkpoint = zeroblob(8388609)', 'DeepAgents checkpoint blob exceeds limit'],
    ['c2', 'metadata = zeroblob(65537)', 'DeepAgents metadata exceeds limit'],
    ['c1', "metadata = CAST('[]' AS BLOB)", 'DeepAgents metadata must be an object'],
    [
      'c1',
      "checkpoint = zeroblob(8388609), metadata = CAST('{}' AS BLOB)",
      'DeepAgents first checkpoint blob exceeds limit',
    ],
    ['c1', 'checkpoint = NULL', 'Invalid column type'],
  ];
  cases.forEach((_, index) =>
    ['c1', 'c2'].forEach((id) =>
      addCheckpoint(file, `t${index}`, id, { metadata: { updated_at: '2025-01-01T00:00:00Z' } }),
    ),
  );
  await discover();
  for (const [index, [id, change, error]] of cases.entries()) {
    sqlite(file, `UPDATE checkpoints SET ${change} WHERE thread_id = 't${index}' AND checkpoint_id = '${id}'`);
    await assert.rejects(
      zarvick.hydrateSession({ source: 'deepagents', sessionId: sessionIdOf(`t${index}`) }),
      ({ message }) => message.includes(error),
      error,
    );
  }
});

test('a database directory that goes and comes back empty withdraws the sessions', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), [sessionIdOf(THREAD)]);
  // While the directory is gone, nothing can tell whether the database is: its sessions stay.
  box.remove('.deepagents/.state');
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), [sessionIdOf(THREAD)]);
  fs.mkdirSync(box.path('.deepagents/.state'));
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), []);
});
