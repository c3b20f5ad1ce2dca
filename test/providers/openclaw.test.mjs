import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import * as claw from '../fixtures/openclaw.mjs';
import { holdOpen, storedSessions } from '../support/database.mjs';
import {
  canonical,
  checkPlugin,
  checkRefusals,
  eventRows,
  fingerprintOf,
  onlySession,
  pick,
  prompts,
  provokeSweep,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { insert, sqlite } from '../support/sqlite.mjs';
import { assertEarlierRowsGo } from '../support/upgrade.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';
import { zstdFrame } from '../support/zstd.mjs';

const { AGENTS, KEY, START, conversation, databaseOf, entry, header, message, text, window } = claw;

const PLUGIN = { name: 'OpenClaw', source: 'openclaw', versionTag: 'openclaw_agent24_v3', ...claw.CONVERSATION_ROWS };
const SESSION = {
  cwd: '/src/shop',
  firstPrompt: 'Price the café menu',
  title: 'Menu prices',
  firstActivityMs: START,
  lastActivityMs: START + 6000,
};
const HYDRATED = { ...SESSION, lastAssistantText: 'There is no menu.' };
const INVALID = 'OPENCLAW_INVALID_RECORD:';

const OPTIONAL_MEMBERS =
  `channel window_channel account_id chat_type scope reason previous_session_id parent_session_key
  spawned_by created_via harness model_provider model status title ended rewrite cold schema_version`.split(/\s+/);

/** The snapshot of the fixture's conversation as the session "w1". */
function snapshot(members, isActive) {
  const events = [header('w1'), ...conversation()].map((record, seq) => ({
    seq,
    created_at: START + seq * 1000,
    active: isActive(seq),
    entry: record,
  }));
  const nulls = Object.fromEntries(OPTIONAL_MEMBERS.map((name) => [name, null]));
  const shared = {
    native_id: 'w1',
    agent_id: 'main',
    session_key: KEY,
    channel: 'telegram',
    window_channel: 'telegram',
    model: 'm-2',
    title: 'Menu prices',
  };
  return { ...nulls, ...shared, started: START, latest: START + 6000, event_count: 7, last_seq: 6, events, ...members };
}

const WINDOW_STAMP = JSON.stringify([7, 6, START + 6000, null, START, null, START + 1, 'Menu prices', null]);
const INDEX_ENTRY = {
  sessionId: 'w1',
  updatedAt: 5,
  label: ' ',
  displayName: ' Menu prices ',
  model: 'm-2',
  provider: 'telegram',
  endedAt: -1,
};

function seedLegacy(box) {
  claw.writeTranscript(box, 'w1', conversation());
  claw.writeIndex(box, {
    'agent:main:older': { sessionId: 'x', sessionFile: ' ../w1.jsonl ', updatedAt: 4 },
    [KEY]: INDEX_ENTRY,
    broken: 7,
  });
  return 'main:w1';
}

const change = (box, statements) => sqlite(databaseOf(box), statements);
const texts = (box) => eventRows(box, 'text').flat();
const say = (from, count) =>
  Array.from({ length: count }, (_, index) => message(from + index, 'user', `say ${from + index}`));
const syncState = (box) => JSON.parse(fs.readFileSync(box.statePath, 'utf8'));

test.describe('agent database', () =>
  checkPlugin({
    ...PLUGIN,
    seed: claw.seed,
    session: HYDRATED,
    shallow: { ...SESSION, models: ['m-2'], sourceStamp: `v18:1/${sha256(`w1\0${WINDOW_STAMP}\0`)}` },
    usage: { inputTokens: 30, outputTokens: 12, cacheReadTokens: 200 },
    fingerprint() {
      const id = 'main:Telegram:direct:42';
      const only = snapshot(
        { id, created_via: 'channel', schema_version: claw.SCHEMA_VERSION, stamp: WINDOW_STAMP },
        () => true,
      );
      return fingerprintOf({ id, key: KEY, windows: [only] });
    },
    grow(box) {
      change(box, claw.events('w1', [message(7, 'user', 'Add desserts')], { from: 7 }));
      return 'Add desserts';
    },
    error: /file is not a database/,
  }));

test.describe('legacy transcript', () =>
  checkPlugin({
    ...PLUGIN,
    seed: seedLegacy,
    session: HYDRATED,
    shallow: { ...SESSION, models: ['m-2'] },
    usage: { inputTokens: 30, outputTokens: 12, cacheReadTokens: 200 },
    fingerprint(box, file) {
      const { mtimeNs, size } = fs.statSync(file, { bigint: true });
      const stamp = `jsonl/${mtimeNs}:${size}/${sha256(canonical([KEY, INDEX_ENTRY])).slice(0, 16)}`;
      return fingerprintOf(snapshot({ id: 'main:w1', legacy: true, stamp }, (seq) => [1, 2, 6].includes(seq)));
    },
    grow(box, file) {
      box.append(file, jsonl(message(7, 'user', 'Add desserts')));
      return 'Add desserts';
    },
    error: /OPENCLAW_INVALID_RECORD: malformed complete JSONL record/,
  }));

const after = (...entries) => jsonl(header('bad'), entries);

checkRefusals({
  ...PLUGIN,
  seed: seedLegacy,
  write: (box, content, index) =>
    box.write(`${AGENTS}/main/sessions/bad-${index}.jsonl`, content.replace('"bad"', `"bad-${index}"`)),
  cases: [
    [' \n{"type":"sess', `${INVALID} no session header`],
    [jsonl(entry(1, 'label')), `${INVALID} first transcript event must be the session header`],
    [
      jsonl(header('bad', { version: '3' })),
      'OPENCLAW_UNSUPPORTED_SCHEMA: transcript header version 0; supported: 3-4',
    ],
    [jsonl(header('a\tb')), `${INVALID} missing/invalid id`],
    [after(header('again')), `${INVALID} duplicate session header`],
    [after(entry(1, 'label'), entry(1, 'label')), `${INVALID} duplicate entry id`],
    [after(entry(1, 'label', { parentId: 1 })), `${INVALID} parentId`],
    [after(entry(1, 'label', { timestamp: '2026-01-05' })), `${INVALID} entry timestamp`],
    [after(entry(1, 'label', { timestamp: '1969-12-31T23:59:59Z' })), `${INVALID} entry timestamp before epoch`],
    [after(message(1, 'user', null)), `${INVALID} message content`],
    [after(message(1, 'user', 'x', { timestamp: null })), `${INVALID} message timestamp must be integer milliseconds`],
    [after(message(1, 'assistant', [{ type: 'toolCall', id: 'c' }])), `${INVALID} missing/invalid name`],
    [after(message(1, 'toolResult', 'x', { toolCallId: 'c', isError: 1 })), `${INVALID} tool isError must be boolean`],
  ],
});

/** Syncs, and checks that exactly these lines were printed, each perhaps with further causes. */
async function assertReported(box, expected) {
  const lines = (await syncWarnings(box)).filter((line) => line.startsWith('OpenClaw '));
  assert.deepEqual(
    expected.filter((start) => !lines.some((line) => `${line}: `.startsWith(`${start}: `))),
    [],
    lines.join('\n'),
  );
  assert.equal(lines.length, expected.length);
}

test('a database that is not understood is refused and costs only itself', async (t) => {
  const box = sandbox(t);
  const sessionId = claw.seed(box);
  const version = (number) => `PRAGMA user_version = ${number}; UPDATE schema_meta SET schema_version = ${number};`;
  const cases = {
    remote: [
      'CREATE TABLE openclaw_engine_anchor (x);',
      'OpenClaw agent remote stores sessions in PostgreSQL; only SQLite agent databases are read',
    ],
    bare: ['DROP TABLE schema_meta;', 'unsupported OpenClaw agent database: missing schema_meta'],
    empty: ['DELETE FROM schema_meta;', 'unsupported OpenClaw agent database: no primary schema_meta row'],
    role: ["UPDATE schema_meta SET role = 'Agent';", 'OpenClaw database role Agent is not an agent database'],
    moved: ["UPDATE schema_meta SET agent_id = 'ops';", 'OpenClaw database under agents/moved belongs to agent ops'],
    migrating: [
      'PRAGMA user_version = 40;',
      'OpenClaw agent database is mid-migration (user_version 40, schema_meta 24)',
    ],
    older: [version(18), 'unsupported OpenClaw agent schema 18; supported: 19-31'],
    newer: [version(32), 'unsupported OpenClaw agent schema 32; supported: 19-31'],
    blank: [window(' ', 'k', []), 'invalid OpenClaw session identity'],
    early: [window('w', 'k', [], { columns: { ended_at: -1 } }), 'invalid OpenClaw timestamp -1'],
    typed: [window('w', 'k', [], { columns: { started_at: 1.5 } }), 'Invalid column type Real at index: 6, name'],
  };
  claw.writeDatabase(box, `${version(18)} DROP TABLE transcript_events;`, 'before-events');
  await assertReported(
    box,
    Object.entries(cases).map(([agent, [sql, error]]) => `OpenClaw ${claw.writeDatabase(box, sql, agent)}: ${error}`),
  );
  assert.deepEqual(storedSessions(box), [sessionId]);
});

test('a damaged event or archive costs only its conversation', async (t) => {
  const box = sandbox(t);
  const record = JSON.stringify(entry(1, 'label'));
  const packed = claw.compressed(record);
  const bomb = zstdFrame(Buffer.alloc((64 << 20) + 1, ' '));
  const event = (columns, error) => (id) => [
    window(id, id, [entry(1, 'label')], { stored: ({ seq }) => (seq === 1 ? columns : {}) }),
    error.replace('#', `event 1 of ${id}`),
  ];
  const payload = (columns, error) => event({ ...packed, ...columns }, `OpenClaw #: ${INVALID} ${error}`);
  const archive = (columns, pack, error) => (id) => {
    const { bytes, row } = claw.coldArchive(id, [header(id)], pack);
    const stored = insert('session_transcript_cold_archives', {
      ...row,
      storage: 'sqlite',
      archive_blob: bytes,
      ...columns,
    });
    return [claw.windowRow(id, id) + stored, error.replace('#', row.archive_name)];
  };
  const lines = (edit) => (original) => zstdFrame(jsonl(edit(original)));
  const cases = [
    payload({ event_zstd: null }, 'event has neither JSON nor zstd payload'),
    payload({ event_utf8_bytes: (4 << 20) + 1 }, 'compressed event length out of bounds'),
    payload({ event_utf8_bytes: record.length + 1 }, 'compressed event length mismatch'),
    payload({ event_utf8_bytes: record.length - 1 }, 'zstd'),
    payload({ event_zstd: bomb }, 'zstd'),
    payload({ event_zstd: packed.event_zstd.subarray(0, -6) }, 'zstd'),
    payload(claw.compressed(Buffer.from([0xff])), 'event is not UTF-8'),
    event({ event_json: '{' }, `${INVALID} # is not JSON`),
    event({ event_json: '{}' }, `OpenClaw #: ${INVALID} missing/invalid type`),
    archive({ storage: 'tape' }, undefined, `${INVALID} cold archive storage tape`),
    archive({ archive_blob: null }, undefined, `${INVALID} cold archive blob missing`),
    archive({ storage: 'file' }, undefined, 'OpenClaw cold transcript archive is missing or unreadable'),
    archive({ archive_sha256: sha256('') }, undefined, 'OpenClaw cold transcript archive # failed verification'),
    archive({}, () => bomb, 'OpenClaw cold archive exceeds 67108864 bytes'),
    archive({}, () => bomb.subarray(0, 40), `${INVALID} cold archive zstd`),
    archive({ generation: 'g2' }, undefined, 'OpenClaw cold archive header does not match its session'),
    archive(
      {},
      lines(([first, ...rest]) => [first, '', ...rest]),
      `${INVALID} cold archive record`,
    ),
    archive(
      {},
      lines((all) => [...all, all[0]]),
      'OpenClaw cold archive has a second header',
    ),
    archive(
      {},
      lines((all) => [...all, { kind: 'event', row: { seq: 1 } }]),
      'cold event_json',
    ),
    archive({ raw_bytes: 1 }, undefined, 'OpenClaw cold archive metadata does not match its contents'),
  ].map((build, index) => build(`bad${index}`));
  const database = claw.writeDatabase(box, window('good', 'good', say(1, 1)) + cases.map(([sql]) => sql).join(''));
  await assertReported(
    box,
    cases.map(([, error], index) => `OpenClaw ${database} session "bad${index}": ${error}`),
  );
  assert.deepEqual(prompts(box), ['say 1']);
});

test('an event of the greatest length is read, and an archive of several frames in the order of its events', async (t) => {
  const box = sandbox(t);
  const stored = ({ seq, event_json }) => (seq === 1 ? claw.compressed(event_json.padEnd(4 << 20)) : {});
  const swapped = ([first, opening, one, two, ...rest]) =>
    Buffer.concat(
      [
        [first, one],
        [opening, two, ...rest],
      ].map((part) => zstdFrame(jsonl(part))),
    );
  const { bytes, row } = claw.coldArchive('cold', [header('cold'), ...say(2, 2)], swapped);
  const archive = insert('session_transcript_cold_archives', { ...row, storage: 'sqlite', archive_blob: bytes });
  claw.writeDatabase(box, window('big', 'big', say(1, 1), { stored }) + claw.windowRow('cold', 'cold') + archive);
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(prompts(box).sort(), ['say 1', 'say 2', 'say 3']);
});

test('an archive file that arrives after its row is read then', async (t) => {
  const box = sandbox(t);
  const { bytes, row } = claw.coldArchive('w', [header('w'), ...say(1, 1)]);
  const database = claw.writeDatabase(box, claw.windowRow('w', 'k') + insert('session_transcript_cold_archives', row));
  await assertReported(box, [
    `OpenClaw ${database} session "k": OpenClaw cold transcript archive is missing or unreadable`,
  ]);
  box.write(`${AGENTS}/main/sessions/cold/${row.archive_name}`, bytes);
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual([prompts(box), (await onlySession()).firstPrompt], [['say 1'], 'say 1']);
});

for (const storage of ['file', 'sqlite']) {
  test(`a window that moves into a cold archive (${storage}) keeps its rows`, async (t) => {
    const box = sandbox(t);
    const sessionId = claw.seed(box);
    await zarvick.sync();
    const { bytes, row } = claw.coldArchive('w1', [header('w1'), ...conversation()]);
    if (storage === 'file') box.write(`${AGENTS}/main/sessions/cold/${row.archive_name}`, bytes);
    change(
      box,
      claw.dropEvents('w1') +
        insert('session_transcript_cold_archives', {
          ...row,
          storage,
          archive_blob: storage === 'file' ? null : bytes,
        }),
    );
    assert.deepEqual(await syncWarnings(box), []);
    assert.deepEqual(eventRows(box), PLUGIN.events);
    const [metadata, ...others] = box.column("SELECT payload_json FROM session_markers WHERE kind LIKE '%metadata'");
    assert.deepEqual(others, []);
    assert.deepEqual(JSON.parse(metadata).cold_archive, {
      name: row.archive_name,
      storage,
      archived_at_ms: row.archived_at,
      event_count: 7,
    });
    assert.equal((await zarvick.hydrateSession({ source: 'openclaw', sessionId })).status, 'hydrated');
  });
}

test('a database that is being written is read as far as it is committed, and left as it is', async (t) => {
  const box = sandbox(t);
  const database = claw.writeDatabase(box, window('w', KEY, say(1, 1)));
  const append = (seq) => claw.events('w', say(seq, 1), { from: seq });
  await holdOpen(t, database, `PRAGMA journal_mode = WAL; ${append(2)} BEGIN; ${append(3)}`);
  const files = () => [database, `${database}-wal`].map((file) => sha256(fs.readFileSync(file)));
  const before = files();
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual([prompts(box), files()], [['say 1', 'say 2'], before]);
});

test('windows are grouped by key, and each key has an id that leads back to it', async (t) => {
  const box = sandbox(t);
  const ids = {
    'agent:main:cron:nightly:run:1': 'cron:nightly',
    'agent:main:cron:nightly:RUN:2': 'cron:nightly',
    'agent:main:cron:nightly:run:3:x': 'cron:nightly:run:3:x',
    'agent:ops:main': 'key=agent:ops:main',
    'agent:main:cron:NIGHTLY:run:4': 'cron:NIGHTLY',
    'agent:main:cron:nightly2': 'cron:nightly2',
    'agent:main:key=x': 'key=agent:main:key=x',
    'agent:main:tail ': `sha=${sha256('agent:main:tail ')}`,
    '': 'key=',
  };
  const call = (n) => [
    message(n * 2 + 1, 'assistant', [{ type: 'toolCall', id: 'c', name: 'exec' }]),
    message(n * 2 + 2, 'toolResult', 'out', { toolCallId: 'c', isError: n === 1 }),
  ];
  claw.writeDatabase(
    box,
    claw.windowRow('unused', 'unused') +
      Object.keys(ids)
        .map((key, n) => window(`w${n}`, key, call(n)))
        .join(''),
  );
  const { sessions } = await zarvick.discoverSessions({ sources: ['openclaw'] });
  assert.deepEqual(
    sessions.map(({ sessionId }) => sessionId).sort(),
    [...new Set(Object.values(ids))].map((id) => `main:${id}`).sort(),
  );
  await zarvick.hydrateSession({ source: 'openclaw', sessionId: 'main:cron:nightly' });
  assert.deepEqual(box.rows('SELECT tool_use_id, args_json, is_error FROM tool_calls ORDER BY id'), [
    ['c', 'null', 0],
    ['c#w1', 'null', 1],
  ]);
  assert.deepEqual(eventRows(box, 'tool_use_id').flat(), ['c', 'c', 'c#w1', 'c#w1']);

  change(box, `${claw.dropEvents('w1')} ${claw.dropEvents('w3')}`);
  await zarvick.sync();
  assert.ok(!storedSessions(box).includes('main:key=agent:ops:main'));
  assert.deepEqual(box.column("SELECT tool_use_id FROM tool_calls WHERE session_id = 'main:cron:nightly'"), ['c']);
});

test('windows without a key and with the empty key are one conversation, which can be hydrated', async (t) => {
  const box = sandbox(t);
  claw.writeDatabase(box, window('w1', null, say(1, 1)) + window('w2', '', say(2, 1)) + window('w3', KEY, say(3, 1)));
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), ['main:Telegram:direct:42', 'main:key=']);
  const hydrated = await zarvick.hydrateSession({ source: 'openclaw', sessionId: 'main:key=' });
  assert.equal(hydrated.status, 'hydrated');
  assert.deepEqual(box.column("SELECT text FROM session_events WHERE session_id = 'main:key=' AND role = 'user'"), [
    'say 1',
    'say 2',
  ]);
});

test('the catalog takes the first prompt of the oldest window, and the rest of the newest that has it', async (t) => {
  const box = sandbox(t);
  const windows = [
    ['c', '/old', [], { display_name: 'Old', model: 'm-1' }],
    ['a', '/newer', say(1, 1), { display_name: 'Newer', model: 'm-2' }],
    ['b', ' ', say(2, 1), { model: 'm-3' }],
  ].map(
    ([id, cwd, entries, columns], n) =>
      claw.windowRow(id, KEY, { ...columns, started_at: n }) + claw.events(id, [header(id, { cwd }), ...entries]),
  );
  claw.writeDatabase(box, windows.join(''));
  const { sessions, counters } = await zarvick.discoverSessions({ sources: ['openclaw'] });
  const expected = {
    cwd: '/newer',
    firstPrompt: 'say 1',
    title: 'Newer',
    models: ['m-3'],
    firstActivityMs: 0,
    lastActivityMs: START + 2000,
  };
  assert.deepEqual(
    sessions.map((session) => pick(session, expected)),
    [expected],
  );
  const work = { filesOpened: 1, providerQueries: 4, recordsInspected: 8 };
  assert.deepEqual(pick(counters, work), work);
});

test('an append is read from the stored tail on, and any other change whole', async (t) => {
  const box = sandbox(t);
  claw.writeDatabase(box, window('w', KEY, say(1, 40)));
  await zarvick.sync();
  const readsWhole = async (statements) => {
    box.sql("UPDATE session_events SET text = 'stale' WHERE event_uid = 'e1:0'");
    change(box, statements);
    assert.deepEqual(await syncWarnings(box), []);
    return texts(box)[0] === 'say 1';
  };
  assert.equal(await readsWhole(claw.events('w', say(41, 2), { from: 41 })), false);
  assert.equal(await readsWhole(window('next', KEY, say(50, 1))), false);
  assert.equal(texts(box).length, 43);
  assert.equal(await readsWhole(claw.dropEvents('w', 42) + claw.events('w', say(44, 1), { from: 42 })), true);
  assert.equal(await readsWhole(insert('transcript_rewrite_watermarks', { session_id: 'w', generation: 'g' })), true);
  assert.equal(await readsWhole(claw.dropEvents('w', 39) + claw.dropEvents('next')), true);
  assert.deepEqual(
    prompts(box),
    say(1, 38).map(({ message }) => message.content),
  );

  // The stamps have shrunk with the conversation, so the next append is known for one.
  const { windows } = syncState(box).openclaw_session_stamps[databaseOf(box)]['main:Telegram:direct:42'];
  assert.deepEqual(
    Object.entries(windows).map(([id, { count, last_seq, tail }]) => [id, count, last_seq, tail[0]]),
    [['w', 39, 38, [7, 'e7']]],
  );
  assert.equal(await readsWhole(claw.events('w', say(60, 1), { from: 39 })), false);
  box.remove(databaseOf(box));
  await zarvick.sync();
  assert.deepEqual(syncState(box).openclaw_session_stamps, {});
});

test('an appended acknowledgement counts only after a real prompt, however far back', async (t) => {
  const box = sandbox(t);
  const filler = Array.from({ length: 40 }, (_, index) => entry(index + 3, 'label'));
  const opening = { real: 'Are you there?', poll: '[OpenClaw heartbeat poll]' };
  const start = ([id, prompt]) =>
    window(id, id, [message(1, 'user', prompt), message(2, 'assistant', 'Earlier'), ...filler]);
  claw.writeDatabase(box, Object.entries(opening).map(start).join(''));
  await zarvick.sync();
  change(
    box,
    Object.keys(opening)
      .map((id) => claw.events(id, [message(43, 'assistant', '**HEARTBEAT_OK**')], { from: 43 }))
      .join(''),
  );
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT last_assistant_text FROM sessions ORDER BY session_id'), [
    'Earlier',
    '**HEARTBEAT_OK**',
  ]);
});

test("the gateway's own messages are no prompts, replies, models or usage", async (t) => {
  const box = sandbox(t);
  const usage = { input: 5 };
  const tasks = 'Run the following periodic tasks (only those due based on their intervals):';
  const synthetic = [
    [' [OpenClaw cron wake]\n'],
    [[text('[OpenClaw exec '), text('completion]\nexit 0')]],
    [`${tasks}\n- tidy\nAfter completing all due tasks, reply NO_REPLY.`],
    ['hidden', { excludeFromContext: true }],
    ['/status', { __openclaw: { contextFreeCommand: true } }],
    ['relayed', { provenance: { kind: 'inter_session' } }],
  ];
  claw.writeTranscript(box, 's', [
    ...synthetic.map(([content, extra], index) => message(index + 1, 'user', content, extra)),
    message(7, 'assistant', 'Tidied', { model: 'real', usage, responseId: ' r1' }),
    message(8, 'assistant', 'NO_REPLY', { usage: { input: 0 }, responseId: ' ' }),
    message(9, 'assistant', `${'é'.repeat(300)} HEARTBEAT_OK`, { api: 'cli', usage }),
    message(10, 'assistant', 'Tidied!', { provider: 'openclaw', model: 'delivery-mirror', usage }),
    message(11, 'user', '[OpenClaw cron wake] now'),
    message(12, 'user', tasks),
  ]);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['[OpenClaw cron wake] now', tasks]);
  assert.deepEqual(
    box.column("SELECT DISTINCT message_id FROM session_events WHERE control_kind = 'synthetic' ORDER BY id"),
    ['e1', 'e2', 'e3', 'e4', 'e5', 'e6'],
  );
  assert.deepEqual(
    box.rows(
      'SELECT message_id, token_json, provider_message_id FROM session_events WHERE coalesce(token_json, provider_message_id) NOT NULL',
    ),
    [['e7', '{"input":5}', ' r1']],
  );
  assert.deepEqual(
    box.column("SELECT marker_uid FROM session_markers WHERE payload_json LIKE '%uncounted_usage%' ORDER BY id"),
    ['message:e8', 'message:e9', 'message:e10'],
  );
  const expected = { firstPrompt: '[OpenClaw cron wake] now', lastAssistantText: 'Tidied', models: ['real'] };
  assert.deepEqual(pick(await onlySession(), expected), expected);
});

test('what is no turn becomes a marker', async (t) => {
  const box = sandbox(t);
  claw.writeTranscript(box, 's', [
    entry(1, 'compaction', { summary: 'So far' }),
    message(2, 'bashExecution', 'ls'),
    message(3, 'user', [{ type: 'image' }, { type: 'thinking', thinking: 'hm' }], {
      timestamp: -5,
      excludeFromContext: true,
    }),
    message(4, 'toolResult', [], { toolCallId: 'c' }),
    entry(5, 'session_info', { name: 'Named' }),
  ]);
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT marker_uid, kind, subkind, text, ts_ms FROM session_markers ORDER BY id'), [
    ['session:s', 'session_metadata', 'openclaw', null, START],
    ['e1', 'compaction', null, 'So far', START + 1000],
    ['e2', 'bashExecution', null, null, START + 2000],
    ['message:e3', 'message_metadata', null, null, START + 3000],
    ['e3:0', 'unknown', 'image', null, -5],
    ['e5', 'session_info', null, null, START + 5000],
  ]);
  assert.deepEqual(eventRows(box, 'event_uid, text, control_kind, result_status'), [
    ['e3:1', 'hm', null, null],
    ['e4:0', '', null, 'unknown'],
  ]);
  const metadata = JSON.parse(box.column("SELECT payload_json FROM session_markers WHERE marker_uid = 'session:s'")[0]);
  const expected = {
    header: header('s'),
    native_session_id: 's',
    agent_id: 'main',
    session_key: '',
    cold_archive: null,
    layout: 'jsonl',
  };
  assert.deepEqual(pick(metadata, expected), expected);
  assert.equal((await onlySession()).title, 'Named');
});

test('the active branch follows leaves and passes over side entries', async (t) => {
  const box = sandbox(t);
  const node = (id, parentId, extra) => ({ ...message(1, 'assistant', id), id, parentId, ...extra });
  const leaf = (targetId, extra) => ({ ...entry(1, 'leaf'), id: 'L', targetId, ...extra });
  const chain = [node('A', null), node('B', 'A'), node('C', 'B')];
  const cases = [
    [[...chain, leaf('A'), node('D', 'L')], 'BC'],
    [[...chain, leaf('A', { appendParentId: 'X' }), node('D', 'X')], 'BC'],
    [[...chain, leaf('B', { appendParentId: null }), node('D', undefined)], 'C'],
    [[...chain, leaf(null)], 'ABC'],
    [[...chain, node('S', 'A', { appendMode: 'side' }), node('E', 'S')], 'S'],
    [[...chain, node('D', 'missing')], 'ABC'],
    [[node('A', 'B'), node('B', 'A')], ''],
  ];
  cases.forEach(([entries], index) => claw.writeTranscript(box, `s${index}`, entries));
  await zarvick.sync();
  const inactive = (index) =>
    box.column(
      `SELECT message_id FROM session_markers WHERE session_id = 'main:s${index}' AND payload_json = '{"active_branch":false}' ORDER BY id`,
    );
  assert.deepEqual(
    cases.map((_, index) => inactive(index).join('')),
    cases.map(([, expected]) => expected),
  );
});

test('only the first transcript of a session is read, and no trajectory, checkpoint or link', async (t) => {
  const box = sandbox(t);
  const uuid = (version) => `0a1b2c3d-0000-${version}000-A000-000000000000`;
  const first = claw.writeTranscript(box, 'a', say(1, 1));
  claw.writeTranscript(box, 'a', say(2, 1), 'copy.jsonl');
  claw.writeTranscript(box, 'b', [], 'b.trajectory.jsonl');
  claw.writeTranscript(box, 'c', [], `c.checkpoint.${uuid(4)}.jsonl`);
  claw.writeTranscript(box, 'd', [], `d.checkpoint.${uuid(6)}.jsonl`);
  fs.symlinkSync(claw.writeTranscript(box, 'e', [], 'e.bak'), `${first}.jsonl`);
  await zarvick.sync();
  assert.deepEqual([storedSessions(box), prompts(box)], [['main:a', 'main:d'], ['say 1']]);

  claw.writeTranscript(box, 'z', say(3, 1), 'a.jsonl');
  await assert.rejects(
    zarvick.hydrateSession({ source: 'openclaw', sessionId: 'main:a' }),
    coded('SESSION_SOURCE_MISMATCH'),
  );
  await zarvick.sync();
  assert.deepEqual(
    [storedSessions(box), prompts(box)],
    [
      ['main:a', 'main:d', 'main:z'],
      ['say 2', 'say 3'],
    ],
  );
});

test('an unfinished transcript only adds, and is replaced once it is whole', async (t) => {
  const box = sandbox(t);
  const key = { source: 'openclaw', sessionId: seedLegacy(box) };
  await zarvick.sync();
  await zarvick.hydrateSession(key);
  const rewritten = [message(7, 'assistant', 'Anew', { model: 'a-0' })];
  box.append(claw.writeTranscript(box, 'w1', rewritten), '{"type":');
  await zarvick.hydrateSession(key);
  const merged = { firstPrompt: SESSION.firstPrompt, lastAssistantText: 'Anew', models: ['a-0', 'm-1', 'm-2'] };
  assert.deepEqual(pick(await onlySession(), merged), merged);
  await zarvick.sync();
  assert.deepEqual([texts(box).length, syncState(box).openclaw_legacy_stamps], [7, {}]);

  box.write(`${AGENTS}/main/sessions/w1.jsonl`, jsonl(header('w1', { cwd: ' ' }), rewritten));
  await zarvick.sync();
  const replaced = { firstPrompt: undefined, cwd: undefined };
  assert.deepEqual([pick(await onlySession(), replaced), texts(box), prompts(box)], [replaced, ['Anew'], []]);
});

test('a transcript that moves into the database gives way only once its conversation is stored', async (t) => {
  const box = sandbox(t);
  seedLegacy(box);
  await zarvick.sync();
  const sessionId = claw.seed(box);
  change(box, 'UPDATE transcript_events SET event_utf8_bytes = -event_utf8_bytes');
  box.remove(`${AGENTS}/main/sessions/w1.jsonl`);
  await syncWarnings(box);
  assert.deepEqual(box.column('SELECT DISTINCT session_id FROM session_events'), ['main:w1']);

  seedLegacy(box);
  change(box, 'UPDATE transcript_events SET event_utf8_bytes = -event_utf8_bytes');
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual([storedSessions(box), eventRows(box)], [[sessionId], PLUGIN.events]);
  assert.deepEqual(box.column('SELECT session_id FROM history'), [sessionId, sessionId]);
});

test('a conversation displaces the legacy session of its window, whose transcript is then left alone', async (t) => {
  const box = sandbox(t);
  seedLegacy(box);
  claw.writeTranscript(box, 'other', []);
  await zarvick.sync();
  claw.writeDatabase(box, window('w0', KEY, []));
  await zarvick.sync();
  change(box, window('w1', KEY, conversation()));
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(storedSessions(box), ['main:Telegram:direct:42', 'main:other']);
  assert.deepEqual(box.column('SELECT DISTINCT session_id FROM history'), ['main:Telegram:direct:42']);
});

test('nothing is retired while an index or the root cannot be read', async (t) => {
  const box = sandbox(t);
  const sessionId = seedLegacy(box);
  await zarvick.sync();
  box.remove(`${AGENTS}/main/sessions/w1.jsonl`);
  claw.writeIndex(box, []);
  await assertReported(box, [
    `OpenClaw ${box.path(AGENTS, 'main/sessions')}: ${INVALID} sessions.json is not an object`,
  ]);
  fs.truncateSync(claw.writeIndex(box, {}), (256 << 20) + 1);
  await assertReported(box, [
    `OpenClaw ${box.path(AGENTS, 'main/sessions')}: OpenClaw session index exceeds 268435456 bytes`,
  ]);
  box.remove('.openclaw');
  await syncWarnings(box);
  assert.deepEqual(storedSessions(box), [sessionId]);
  fs.mkdirSync(box.path('.openclaw'));
  provokeSweep(box);
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), []);
});

test('the environment moves the root, and ids then name it', async (t) => {
  const cases = [
    [{ OPENCLAW_STATE_DIR: '~/state', OPENCLAW_HOME: '~\\own', OPENCLAW_PROFILE: 'work' }, 'own/state'],
    [{ OPENCLAW_HOME: ' ~ ' }, '.openclaw'],
    [{ OPENCLAW_PROFILE: 'work' }, '.openclaw-work'],
    [{ OPENCLAW_PROFILE: '../x', OPENCLAW_HOME: ' null ' }],
    [{ OPENCLAW_PROFILE: 'DEFAULT', OPENCLAW_STATE_DIR: 'undefined' }],
  ];
  for (const [variables, root] of cases) {
    const box = sandbox(t);
    Object.assign(process.env, variables);
    box.write(`${root ?? '.openclaw'}/agents/ops/sessions/s.jsonl`, jsonl(header('s')));
    await zarvick.discoverSessions({ sources: ['openclaw'] });
    assert.deepEqual(storedSessions(box), [root ? `root-${sha256(box.path(root)).slice(0, 12)}:ops:s` : 'ops:s']);
  }
});

test('discovery refuses a badly named agent, and whatever leads out of the root', async (t) => {
  const cases = [
    [
      (box) => claw.writeDatabase(box, '', 'é \u00a0\u0301'),
      'OpenClaw agent directory "é \\u{a0}\\u{301}" is not a normalized agent ID',
    ],
    [
      (box) => fs.symlinkSync(box.write('outside', ''), `${databaseOf(box)}-wal`),
      'SESSION_SOURCE_MISMATCH: catalog locator does not belong to the openclaw provider root',
    ],
    [
      (box) => Array.from({ length: 1024 }, (_, n) => box.write(`${AGENTS}/${n}`, '')),
      'OpenClaw agent enumeration exceeds 1024 entries',
    ],
  ];
  for (const [spoil, error] of cases) {
    const box = sandbox(t);
    claw.seed(box);
    spoil(box);
    const { sessions, diagnostics } = await zarvick.discoverSessions();
    assert.deepEqual([sessions, diagnostics.map((diagnostic) => diagnostic.error)], [[], [error]]);
  }
});

test("the task that a parent hands its subagent is the subagent's prompt and first prompt, and its answer counts", async (t) => {
  const box = sandbox(t);
  // As the client writes it: a user message of no owner, with none of the marks of the gateway's own.
  const task = `[Subagent Context] You are running as a subagent (depth 1/5).\n\n[Subagent Task]\n\n${'Zürich '.repeat(600)}`;
  const marks = { idempotencyKey: 'run-1:user', __openclaw: { senderIsOwner: false } };
  const spawned = { parent_session_key: KEY, spawned_by: KEY };
  const entries = [message(1, 'user', task, marks), message(2, 'assistant', 'HEARTBEAT_OK')];
  claw.writeDatabase(box, window('w1', 'agent:main:subagent:c3', entries, { columns: spawned }));
  const expected = { firstPrompt: [...task].slice(0, 4096).join(''), lastAssistantText: 'HEARTBEAT_OK' };
  const { sessions } = await zarvick.discoverSessions({ sources: ['openclaw'] });
  assert.deepEqual(
    sessions.map(({ firstPrompt }) => firstPrompt),
    [expected.firstPrompt],
  );

  await zarvick.sync();
  assert.deepEqual(prompts(box), [task]);
  assert.deepEqual(box.rows("SELECT role, control_kind FROM session_events WHERE message_id = 'e1'"), [['user', null]]);
  assert.deepEqual(pick(await onlySession(), expected), expected);

  // A store that the version before synced holds the task as a synthetic message, without its prompt.
  await assertEarlierRowsGo(box, ['openclaw_agent24_v3', 'openclaw_agent24_v8'], () =>
    box.sql(`UPDATE session_events SET control_kind = 'synthetic' WHERE message_id = 'e1';
             UPDATE sessions SET first_prompt = NULL; DELETE FROM history;`),
  );
});
