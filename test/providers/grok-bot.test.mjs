import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import {
  blobName,
  entry,
  message,
  replica,
  ROOT,
  seed,
  SEED_ENTRIES,
  SEED_ROW,
  sent,
  START,
  writeReplica,
  writeRoster,
} from '../fixtures/grok-bot.mjs';
import {
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  eventRows,
  fingerprintOf,
  onlySession,
  prompts,
  provokeSweep,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const source = 'grok-bot';
const GROK_BOT = { source, name: 'Grok Bot', seed };
const CATALOG = { title: 'Menu', firstActivityMs: START, lastActivityMs: START + 2000 };

checkPlugin({
  ...GROK_BOT,
  versionTag: 'grok_bot_v2',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  session: { ...CATALOG, firstPrompt: 'Price the café menu', lastAssistantText: 'Tea costs 4.' },
  shallow: { ...CATALOG, firstPrompt: undefined },
  fingerprint: () =>
    fingerprintOf({ session_id: 'bot-seed', replica: replica(SEED_ENTRIES), roster: { value: { rows: [SEED_ROW] } } }),
  grow: (box, file) => (box.write(file, replica([...SEED_ENTRIES, message('e3', 5, 'user', 'zebra')])), 'zebra'),
  error: /GROK_BOT_INVALID_REPLICA: JSON/,
  retires: false,
});

checkRefusals({
  ...GROK_BOT,
  write: (box, document, index) => writeReplica(box, `bad-${index}`, document),
  cases: [
    [
      '{"schemaVersion":1.0,"value":{"entries":[]}}',
      'GROK_BOT_UNSUPPORTED_SCHEMA: transcript replica version 1 required',
    ],
    [replica(null), 'GROK_BOT_INVALID_REPLICA: entries missing'],
    [replica([], { persistedAt: 1.5 }), 'GROK_BOT_INVALID_REPLICA: no timestamp'],
    [JSON.stringify(replica([])).padEnd((2 << 20) + 1), 'GROK_BOT_REPLICA_TOO_LARGE'],
  ],
});

test('each kind of entry gives its events, prompts and markers', async (t) => {
  const box = sandbox(t);
  const widget = { type: 'widget', widget: { prompt: 'How many?' } };
  const turns = [
    { speaker: 'system', atMs: START + 99_000 },
    { speaker: 'user', text: 'spoken', atMs: 2.5 },
    { speaker: 'assistant', id: 't7', atMs: START + 20_000 },
  ];
  writeReplica(
    box,
    's',
    replica([
      message('tbs0', 0, 'system', 'rules'),
      message('tbs0', 0, 'user', 'a repeated id'),
      message('relayed', 1, 'user', 'done', { fromAgent: 'someone' }),
      message('blank', 2, 'user', ' ', { fromAgent: null }),
      sent('w1', 3, widget, { respondedValue: 3, widgetSkipped: true }),
      sent('w2', 4, widget, { widgetSkipped: true }),
      sent('bare', 5, {}),
      entry('event', 'ev', 6, { event: { type: 'compaction' } }),
      entry('note', 'fractional', 7, { timestampMs: 17.5 }),
      entry('voice-call', 'v', 8, { conversation: { turns } }),
    ]),
  );
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, parent_id, role, text, raw_kind, control_kind'), [
    ['relayed', null, 'user', 'done', 'message', 'synthetic'],
    ['blank', null, 'user', ' ', 'message', null],
    ['w1', null, 'assistant', 'How many?', 'send-message/widget', null],
    ['w1:response', 'w1', 'user', '3', 'widget-response', null],
    ['w2', null, 'assistant', 'How many?', 'send-message/widget', null],
    ['v:turn:1', 'v', 'user', 'spoken', 'voice-call/turn', null],
    ['t7', 'v', 'assistant', '', 'voice-call/turn', null],
  ]);
  assert.deepEqual(prompts(box), ['3', 'spoken']);
  assert.deepEqual(box.rows('SELECT marker_uid, parent_id, kind FROM session_markers ORDER BY id'), [
    ['tbs0', null, 'message'],
    ['w1:widget', 'w1', 'widget'],
    ['w2:widget', 'w2', 'widget'],
    ['w2:skipped', 'w2', 'widget_skipped'],
    ['bare', null, 'send-message'],
    ['ev', null, 'compaction'],
    ['v', null, 'voice-call'],
  ]);
  assert.equal((await onlySession()).lastActivityMs, START + 20_000);
});

test('the first activity is that of the first entry kept, in the catalog and after a sync', async (t) => {
  const box = sandbox(t);
  writeReplica(
    box,
    's',
    replica([
      entry('note', '', 0),
      entry('note', 'fractional', 1, { timestampMs: 1.5 }),
      message('m', 3, 'user', 'hi'),
    ]),
  );
  const { sessions } = await zarvick.discoverSessions({ sources: ['grok-bot'] });
  assert.deepEqual(
    sessions.map((session) => session.firstActivityMs),
    [START + 3000],
  );
  await zarvick.sync();
  assert.equal((await onlySession()).firstActivityMs, START + 3000);
});

test("what has left the replica's window stays, and so does the earliest sighting of a child", async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  const to = (id, second, child) => message(id, second, 'user', id, { toAgent: { id: child, name: 'Pricing' } });
  const file = writeReplica(
    box,
    'bot-seed',
    replica([to('e8', 8, 'bc-1'), to('e9', 9, 'local-1')], { precedingTimestampMs: 50 }),
  );
  await zarvick.sync();
  const edges = () =>
    box.rows(
      `SELECT child_session_id, child_agent_type, evidence_locator, evidence_ref, spawned_at_ms - ${START} FROM session_relationships`,
    );
  assert.deepEqual(edges(), [['bc-1', 'cursor-cloud-agent', file, 'e1', 1000]]);
  assert.deepEqual(box.rows(`SELECT marker_uid, payload_json FROM session_markers WHERE kind = 'truncated_tail'`), [
    ['window:e8', '{"firstEntryId":"e8","precedingTimestampMs":50}'],
  ]);
  const { firstActivityMs, firstPrompt, lastAssistantText } = await onlySession();
  assert.deepEqual([firstActivityMs, firstPrompt, lastAssistantText], [START, 'Price the café menu', 'Tea costs 4.']);

  box.write(file, replica([to('early', -1, 'bc-1')]));
  await zarvick.sync();
  assert.deepEqual([edges()[0].slice(3), (await onlySession()).firstPrompt], [['early', -1000], 'early']);
});

test('the roster sets, keeps and clears the title, and dates an empty conversation', async (t) => {
  const box = sandbox(t);
  writeReplica(box, 's', replica([]));
  const cases = [
    [{ name: '  ', title: ' Plan ' }, 'Plan'],
    [{ name: 'a\tb' }, 'Plan'],
    [{ name: ' ' }, undefined],
    [{ name: 'é'.repeat(200) }, 'é'.repeat(120)],
  ];
  for (const [row, title] of cases) {
    writeRoster(box, { id: 's', createdAt: 5000, ...row }, { id: 's', name: 'A later row' });
    await zarvick.sync();
    const session = await onlySession();
    assert.deepEqual([session.title, session.lastActivityMs], [title, 5000]);
  }
});

test('a replica that was saved again with the same size and date is read again', async (t) => {
  const box = sandbox(t);
  for (const [persistedAt, prompt] of [
    [1, 'one'],
    [2, 'two'],
  ]) {
    fs.utimesSync(
      writeReplica(box, 's', replica([message('e', persistedAt, 'user', prompt)], { persistedAt })),
      1000,
      1000,
    );
    provokeSweep(box);
    await zarvick.sync();
  }
  assert.deepEqual(prompts(box), ['one', 'two']);
});

test('the catalog read looks at the two ends of each replica, and at the roster once', async (t) => {
  const box = sandbox(t);
  const call = entry('voice-call', 'v', 2, { conversation: { turns: [{ speaker: 'user', atMs: START + 9000 }] } });
  const whole = JSON.stringify(
    replica([message('e', 1, 'user', 'x'.repeat(100_000)), call, message('cut', 30, 'user', 'y'.repeat(500))]),
  );
  for (const id of ['a', 'b']) writeReplica(box, id, whole.slice(0, -200));
  const roster = writeRoster(box, { id: 'b', title: 'B' });
  const { sessions, counters } = await zarvick.discoverSessions({ sources: [source] });
  assert.deepEqual(
    sessions
      .map((each) => [each.sessionId, each.title, each.firstActivityMs - START, each.lastActivityMs - START])
      .sort(),
    [
      ['a', undefined, 1000, 9000],
      ['b', 'B', 1000, 9000],
    ],
  );
  assert.deepEqual([counters.filesOpened, counters.bytesRead], [3, 2 * (8192 + 32_768) + fs.statSync(roster).size]);
});

test("only files named after a replica's key are conversations, under the root that the environment names", async (t) => {
  const box = sandbox(t);
  const cases = [
    [{ XDG_CONFIG_HOME: 'relative' }, ROOT],
    [{ XDG_CONFIG_HOME: box.path('xdg'), GROK_BOT_USER_DATA: '' }, 'xdg/Grok Bot/sand-client-persistence'],
    [{ GROK_BOT_USER_DATA: '~' }, 'sand-client-persistence'],
  ];
  const name = blobName('transcript.replicas.ab');
  const others = [
    name.toUpperCase().replace('BLOB', 'blob'),
    name.replace('.', 'a.'),
    blobName('transcript.replicas.a.b'),
    blobName('transcript.replicas.c', ''),
  ];
  for (const [index, [variables, root]] of cases.entries()) {
    Object.assign(process.env, variables);
    for (const other of [...others, `${name}/inside`]) box.write(`${root}/${other}`, replica([]));
    const file = writeReplica(box, `séance-${index}`, replica([]), root);
    assert.deepEqual(await discoveredPaths(source), [file]);
  }
});
