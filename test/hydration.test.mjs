import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { START_MS, seed, subagent, transcript, writeMeta } from './fixtures/claude.mjs';
import { sandbox } from './support/sandbox.mjs';
import { insert } from './support/sqlite.mjs';
import { coded, zarvick } from './support/zarvick.mjs';
import { zstdFrame } from './support/zstd.mjs';

const hydrate = (sessionId, options) => zarvick.hydrateSession({ source: 'claude', sessionId, ...options });
const codes = (result) => result.diagnostics.map(({ code }) => code);
const texts = (box) => box.column('SELECT text FROM session_events ORDER BY ts_ms');
const chat = () => transcript('s').user('first').assistant('one').user('second');

async function discovered(t, ...transcripts) {
  const box = sandbox(t);
  for (const each of transcripts) each.write(box);
  await zarvick.discoverSessions();
  return box;
}

test('a request is checked before the store is opened', async (t) => {
  const box = sandbox(t);
  const refusals = [
    [{ sessionId: ' \u00a0' }, coded('INVALID_ARGUMENT', 'sessionId must not be empty')],
    [{ source: 'Claude' }, coded('INVALID_ARGUMENT', "unsupported catalog source 'Claude'")],
    [{ scope: 'near' }, coded('INVALID_ARGUMENT', "scope must be local, remote, or all (got 'near')")],
    [{ scope: 'near', sourceConnectors: ['fax'] }, coded('INVALID_ARGUMENT', /invalid source connector 'fax'/)],
    [
      { scope: 'remote' },
      coded('CONNECTOR_NOT_CONFIGURED', /^no remote provider .* remote session hydration requires/),
    ],
  ];
  for (const [options, refusal] of refusals) await assert.rejects(hydrate('s', options), refusal);
  assert.throws(() => zarvick.hydrateSession({ source: 'claude' }), /Missing field `sessionId`/);
  assert.throws(() => hydrate('s', { includeRelated: null }), /on HydrateSessionOptions\.includeRelated/);
  assert.throws(() => zarvick.hydrateSession(), /on HydrateSessionOptions\.sourceConnectors/);
  assert.equal(fs.existsSync(box.dbPath), false);

  await assert.rejects(
    hydrate('s'),
    coded('SESSION_NOT_FOUND', 'Run discoverSessions() before hydrating this session.'),
  );
  assert.equal(fs.existsSync(path.dirname(box.dbPath)), false, 'a failed hydration makes no store');
  await assert.rejects(hydrate('s', { dbPath: box.home }), coded('HYDRATION_FAILED'));
});

test('every source can be hydrated, so that a session that no catalog holds is only not found', async (t) => {
  sandbox(t);
  const types = fs.readFileSync(new URL('../lib/index.d.ts', import.meta.url), 'utf8');
  const sources = [...types.match(/export type SourceId =([^;]*);/)[1].matchAll(/'([\w-]+)'/g)].map(([, id]) => id);
  assert.equal(sources.length, 27);
  for (const source of sources) {
    const refusal = coded('SESSION_NOT_FOUND', 'Run discoverSessions() before hydrating this session.');
    await assert.rejects(zarvick.hydrateSession({ source, sessionId: 's' }), refusal, source);
  }
});

test('a hydration reads the session, marks it as fully read and says what the store holds', async (t) => {
  const box = sandbox(t);
  const sessionId = seed(box);
  await zarvick.discoverSessions();
  const file = fs.statSync(box.column('SELECT raw_path FROM sessions')[0], { bigint: true });

  const { bytesRead, diagnostics, evidence, ...result } = await hydrate(sessionId, { scope: 'all' });
  assert.deepEqual(result, {
    contractVersion: 3,
    source: 'claude',
    sessionId,
    status: 'hydrated',
    capability: 'full',
    discoveryState: 'full',
    presence: 'local',
    indexedThrough: { sourceStamp: `${file.mtimeNs}:${file.size}`, lastEventAtMs: START_MS + 9000 },
    coverage: ['history', 'session_event', 'tool_call', 'file_edit', 'relationship'],
    relatedSessionIds: [],
  });
  assert.deepEqual([evidence.events, evidence.toolCalls, evidence.fileEdits, evidence.relatedSessions], [9, 2, 1, 0]);
  assert.ok(bytesRead >= file.size);
  assert.deepEqual(
    diagnostics.map(({ code, message, sourceBytes }) => [code, message, sourceBytes]),
    [
      [
        'HYDRATION_METRICS',
        `targeted provider evidence acquisition completed; ${bytesRead} byte(s) read`,
        Number(file.size),
      ],
    ],
  );

  for (const table of ['sessions', 'session_presences', 'session_observations']) {
    assert.deepEqual(box.column(`SELECT discovery_state FROM ${table}`), ['full'], table);
  }
  for (const table of ['session_hydration_checkpoints', 'observation_hydration_checkpoints']) {
    const stored = box.rows(`SELECT parser_version, last_event_at_ms, committed_offset, dev_ino FROM ${table}`);
    assert.deepEqual(stored, [[20, START_MS + 9000, Number(file.size), `${file.dev}:${file.ino}`]], table);
  }
});

test('an unchanged session is answered without a write, and any change is read', async (t) => {
  const session = chat();
  const box = await discovered(t, session);
  const first = await hydrate('s');
  const clock = box.column('SELECT version FROM observation_clock');
  const second = await hydrate('s');
  assert.equal(second.status, 'unchanged');
  assert.deepEqual(second.evidence, first.evidence);
  assert.equal(second.diagnostics[0].recordsParsed, 3);
  assert.deepEqual(box.column('SELECT version FROM observation_clock'), clock);

  session.user('third').write(box);
  const grown = await hydrate('s');
  assert.deepEqual([grown.status, grown.diagnostics[0].recordsParsed], ['updated', 1]);

  box.sql('UPDATE observation_hydration_checkpoints SET parser_version = 19; DELETE FROM session_events');
  assert.equal((await hydrate('s')).status, 'updated');
  assert.deepEqual(texts(box), ['first', 'one', 'second', 'third']);

  assert.equal((await hydrate('s', { includeRelated: false })).status, 'updated');
});

test('a transcript rewritten under its old stamp is read again', async (t) => {
  const session = chat();
  const box = await discovered(t, session);
  const rewrite = (content) => fs.utimesSync(box.write(session.file, content), 1_700_000_000, 1_700_000_000);
  rewrite(session.text);
  const before = await hydrate('s');

  rewrite(session.text.replace('"first"', '"FIRST"'));
  const after = await hydrate('s');
  assert.equal(after.indexedThrough.sourceStamp, before.indexedThrough.sourceStamp);
  assert.deepEqual([after.status, ...codes(after)], ['updated', 'HYDRATION_METRICS', 'HYDRATION_SOURCE_ROTATED']);
  assert.deepEqual(texts(box), ['FIRST', 'one', 'second']);
});

test('a message that is still being written is reported and keeps the session from being unchanged', async (t) => {
  await discovered(t, chat().assistant('so far', { id: 'msg-open', stop_reason: null }));
  assert.deepEqual((await hydrate('s')).diagnostics[1], {
    code: 'HYDRATION_IN_PROGRESS_MESSAGES',
    message: '1 message(s) were still being written and were not indexed: msg-open',
    recordsParsed: 1,
  });
  assert.equal((await hydrate('s')).status, 'updated');
});

test('subagents are read and counted only with includeRelated', async (t) => {
  const agent = subagent('s', 'helper', { startMs: START_MS + 60_000 })
    .user('look')
    .assistant('found');
  const box = await discovered(t, chat(), agent);
  writeMeta(box, agent, { agentType: 'Explore', spawnDepth: 1 });

  const alone = await hydrate('s', { includeRelated: false });
  assert.deepEqual([alone.capability, alone.evidence.events, alone.relatedSessionIds], ['partial', 3, []]);
  assert.deepEqual(alone.diagnostics.at(-1), {
    code: 'HYDRATION_PARTIAL_COVERAGE',
    message:
      'claude evidence covers history, session_event, tool_call, file_edit; this hydration produces no relationship' +
      ' (include_related is off, so delegation evidence is not read)',
  });

  const family = await hydrate('s');
  assert.deepEqual([family.evidence.events, family.relatedSessionIds], [5, ['helper']]);
  assert.equal(family.indexedThrough.lastEventAtMs, START_MS + 62_000);
  assert.equal(family.indexedThrough.sourceStamp.split('|').length, 3);
  assert.equal((await hydrate('s')).status, 'unchanged');

  agent.user('again').write(box);
  assert.equal((await hydrate('s')).evidence.events, 6);
});

test('related sessions follow delegations to any depth, once each, and never a fork', async (t) => {
  const box = await discovered(t, chat());
  const edge = (parent, child, relationship = 'delegated') => ({
    source: 'claude',
    parent_session_id: parent,
    relationship_uid: `child:${child}`,
    child_session_id: child,
    relationship,
    identity_status: child ? 'observed' : 'unlinked',
    evidence_kind: 'test',
    created_ms: 1,
    updated_ms: 1,
  });
  const edges = [edge('s', 'z'), edge('s', 'b'), edge('z', 'a'), edge('b', 'a'), edge('a', 'z'), edge('a', 's')];
  box.sql(insert('session_relationships', edges, edge('s', 'forked', 'fork'), edge('s', null)));

  const result = await hydrate('s');
  assert.deepEqual([result.relatedSessionIds, result.evidence.relatedSessions], [['a', 'b', 'z'], 3]);
  assert.deepEqual(result.diagnostics[1], {
    code: 'RELATIONSHIP_UNLINKED_CHILD',
    message:
      'claude related evidence at unknown has no stable child identity; its events remain attributed to the parent',
  });
});

test('evidence that is gone, foreign or outside the roots is refused, and nothing is written', async (t) => {
  const session = chat();
  const box = await discovered(t, session);
  const path = box.path(session.file);
  const before = box.dump();

  box.write(path, transcript('other').user('hello').text);
  await assert.rejects(hydrate('s'), coded('SESSION_SOURCE_MISMATCH', /identity does not match the catalog row/));

  box.remove(path);
  await assert.rejects(
    hydrate('s'),
    coded('SESSION_SOURCE_UNAVAILABLE', `provider source ${path} disappeared after discovery`),
  );

  fs.symlinkSync(box.write('elsewhere.jsonl', session.text), path);
  await assert.rejects(
    hydrate('s'),
    coded('SESSION_SOURCE_MISMATCH', 'catalog locator does not belong to the claude provider root'),
  );

  box.sql('UPDATE session_observations SET raw_locator = NULL');
  await assert.rejects(hydrate('s'), coded('SESSION_SOURCE_UNAVAILABLE', /^catalog row has no local provider locator/));
  assert.deepEqual(box.dump(), before);
});

test('a transcript whose path is not text is hydrated from its file, and refused once another path reads alike', async (t) => {
  const box = sandbox(t);
  const folder = (byte) => Buffer.concat([Buffer.from(box.path('.claude/projects/-work-')), Buffer.from([byte])]);
  const file = (byte, suffix = '') => Buffer.concat([folder(byte), Buffer.from(`/s.jsonl${suffix}`)]);
  const writeIn = (byte, session) => {
    fs.mkdirSync(folder(byte), { recursive: true });
    fs.writeFileSync(file(byte), session.text);
  };
  const session = chat();
  writeIn(0xff, session);
  await zarvick.sync();
  await hydrate('s');

  writeIn(0xff, session.assistant('two'));
  const grown = await hydrate('s');
  assert.deepEqual([grown.status, grown.diagnostics[0].recordsParsed], ['updated', 1]);
  assert.deepEqual(texts(box), ['first', 'one', 'second', 'two']);

  fs.writeFileSync(file(0xff, '.zst'), zstdFrame(session.assistant('three').text));
  fs.rmSync(file(0xff));
  await hydrate('s');
  assert.deepEqual(texts(box), ['first', 'one', 'second', 'two', 'three'], 'kept only compressed');

  writeIn(0xfe, session);
  await assert.rejects(
    hydrate('s'),
    coded(
      'SESSION_SOURCE_UNAVAILABLE',
      `provider source ${box.path('.claude/projects/-work-\ufffd/s.jsonl')} cannot be named: ` +
        'the paths of several files read as it',
    ),
  );
});

test('a session that only another local connector has observed is not hydrated', async (t) => {
  const box = await discovered(t, chat());
  box.sql("UPDATE session_observations SET connector_id = 'outside'");
  await assert.rejects(
    hydrate('s'),
    coded('CONNECTOR_NOT_CONFIGURED', 'the builtin local adapter has not observed this session'),
  );

  box.sql("UPDATE session_observations SET connector_id = 'legacy-unknown'");
  assert.equal((await hydrate('s')).status, 'hydrated');
  assert.deepEqual(box.rows('SELECT connector_id, discovery_state FROM session_observations ORDER BY 1'), [
    ['claude', 'full'],
    ['legacy-unknown', 'shallow'],
  ]);
});

test('hydrations of one session at the same time leave one copy of it', async (t) => {
  const box = await discovered(t, chat());
  await Promise.all(Array.from({ length: 6 }, () => hydrate('s')));
  assert.deepEqual(texts(box), ['first', 'one', 'second']);
});
