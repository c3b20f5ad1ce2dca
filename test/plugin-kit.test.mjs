// The sweep, the committer and the retirement that all file-backed plugins share, through Pi and Qoder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import * as pi from './fixtures/pi.mjs';
import * as qoder from './fixtures/qoder.mjs';
import { eventRows, fingerprintOf, onlySession, prompts, provokeSweep, syncWarnings } from './support/plugin.mjs';
import { jsonl, sandbox } from './support/sandbox.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const sessionIds = (box) => box.column('SELECT session_id FROM sessions ORDER BY 1');
const stamps = (box) => JSON.parse(fs.readFileSync(box.statePath)).pi_file_stamps;
const said = (second, prompt) => pi.message(second, 'user', prompt);
const asked = (uuid, prompt, extra) => qoder.message(uuid, 0, 'user', prompt, extra);

test('a file is skipped by its stamp until that changes or its session is lost', async (t) => {
  const box = sandbox(t);
  const write = (prompt) => {
    const file = pi.writeSession(box, 's', pi.header('s'), said(1, prompt));
    fs.utimesSync(file, 1000, 1000);
    provokeSweep(box);
    return file;
  };
  const file = write('one');
  await zarvick.sync();
  assert.deepEqual(stamps(box), {
    [file]: { generation: 'pi_v3_4', sid: 's', stamp: `1000000000000:${fs.statSync(file).size}` },
  });

  write('two');
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['one']);

  for (const [prompt, table] of [
    ['six', 'session_events'],
    ['ten', 'sessions'],
  ]) {
    write(prompt);
    box.sql(`DELETE FROM ${table}`);
    await zarvick.sync();
    assert.deepEqual(prompts(box), [prompt]);
  }
});

test('a partial capture only adds; the next complete one replaces', async (t) => {
  const box = sandbox(t);
  const file = pi.writeSession(
    box,
    's',
    pi.header('s'),
    pi.conversation(),
    pi.entry(7, 'session_info', { name: 'Old' }),
  );
  await zarvick.sync();

  const records = [pi.header('s'), said(9, 'anew'), pi.entry(10, 'session_info', { name: 'New' })];
  box.write(file, `${jsonl(records)}{é`);
  await zarvick.sync();
  assert.deepEqual(stamps(box), {});
  assert.deepEqual(prompts(box), ['Price the café menu', 'Then write one', 'anew']);
  const texts = ({ title, lastAssistantText }) => [title, lastAssistantText];
  assert.deepEqual(texts(await onlySession()), ['Old', 'There is no menu.']);
  const { indexedThrough } = await zarvick.hydrateSession({ source: 'pi', sessionId: 's' });
  assert.equal(indexedThrough.sourceStamp, `pi_v3_4:${fingerprintOf({ entries: records, tail: [0x7b, 0xc3, 0xa9] })}`);

  box.write(file, jsonl(records));
  assert.deepEqual(await syncWarnings(box), [], 'a session that has shrunk has lost no evidence');
  assert.deepEqual(
    [eventRows(box, 'event_uid'), prompts(box), box.sql('SELECT * FROM tool_calls')],
    [[['e9:0']], ['anew'], []],
  );
  assert.deepEqual(box.column('SELECT marker_uid FROM session_markers ORDER BY id'), ['header', 'e10']);
  assert.deepEqual(texts(await onlySession()), ['New', undefined]);
});

test('a prompt that two sessions share moves to the one that remains', async (t) => {
  const box = sandbox(t);
  const shared = said(1, [pi.text('a'), ...Array.from({ length: 10 }, (_, index) => pi.text(`${index}`))]);
  const original = pi.writeSession(box, 'a', pi.header('a'), shared, said(2, 'only here'));
  pi.writeSession(box, 'b', pi.header('b', { cwd: '/src/fork' }), shared);
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT session_id FROM history'), ['a', 'a']);
  box.remove(original);
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT session_id, project FROM history'), [['b', '/src/fork']]);
});

test('a prompt that its session no longer says at that time moves to another session that says it', async (t) => {
  const box = sandbox(t);
  pi.writeSession(box, 'a', pi.header('a'), said(1, 'shared'));
  pi.writeSession(box, 'b', pi.header('b', { cwd: '/src/fork' }), said(1, 'shared'));
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT session_id FROM history'), ['a']);
  pi.writeSession(box, 'a', pi.header('a'), said(1, 'said instead'));
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT session_id, project, prompt FROM history ORDER BY prompt'), [
    ['a', '/src/shop', 'said instead'],
    ['b', '/src/fork', 'shared'],
  ]);
});

test('an id belongs to its file for as long as that exists', async (t) => {
  const box = sandbox(t);
  const [first, second] = ['a', 'b'].map((name) => pi.writeSession(box, name, pi.header('s'), said(1, name)));
  const warnings = await syncWarnings(box);
  assert.equal(warnings[0], `Pi ${second}: PI_ID_COLLISION: native session s at ${second} conflicts with ${first}`);
  assert.deepEqual(prompts(box), ['a']);
  box.remove(first);
  await zarvick.sync();
  assert.deepEqual([(await onlySession()).rawPath, prompts(box)], [second, ['b']]);
});

test('a collision is reported before a record that cannot be mapped', async (t) => {
  const box = sandbox(t);
  pi.writeSession(box, 'a', pi.header('s'));
  pi.writeSession(box, 'b', pi.header('s'), pi.message(1, 'toolResult', [], { toolCallId: 'c' }));
  assert.match((await syncWarnings(box))[0], /b\.jsonl: PI_ID_COLLISION: /);
});

test('a prompt of many blocks is found again in the session that remains, whose project it takes', async (t) => {
  const box = sandbox(t);
  const blocks = Array.from({ length: 12 }, (_, index) => pi.text(`line ${index}`));
  const first = pi.writeSession(box, 'a', pi.header('a'), said(1, blocks));
  pi.writeSession(box, 'b', pi.header('b', { cwd: '/src/cafe' }), said(1, blocks));
  await zarvick.sync();
  box.remove(first);
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT session_id, project FROM history'), [['b', '/src/cafe']]);
});

test('a file that names another session refuses hydration, and a sync withdraws the old one', async (t) => {
  const box = sandbox(t);
  qoder.writeTranscript(box, 's', asked('u1', 'hi', { sessionId: 'old' }));
  await zarvick.sync();
  qoder.writeTranscript(box, 's', asked('u1', 'hi', { sessionId: 'newer' }));
  const mismatch = coded('SESSION_SOURCE_MISMATCH', 'Qoder native identity changed');
  await assert.rejects(zarvick.hydrateSession({ source: 'qoder', sessionId: 'old' }), mismatch);
  await zarvick.sync();
  assert.deepEqual([sessionIds(box), box.column('SELECT session_id FROM history')], [['newer'], ['newer']]);
});

test('an id that no observation can name costs only its own file', async (t) => {
  const box = sandbox(t);
  pi.seed(box);
  for (const [name, id] of [
    ['padded', ' s '],
    ['long', 'x'.repeat(1025)],
  ])
    pi.writeSession(box, name, pi.header(id));
  await zarvick.sync();
  const { sessions, diagnostics } = await zarvick.discoverSessions({ sources: ['pi'] });
  assert.deepEqual(
    sessions.map(({ sessionId }) => sessionId),
    ['pi-seed'],
  );
  assert.deepEqual(
    diagnostics.map(({ error }) => /empty or mismatched session identity/.test(error)),
    [true, true],
  );
});

test('a link out of the roots is never read', async (t) => {
  const box = sandbox(t);
  pi.seed(box);
  const link = box.path(pi.ROOT, 'link.jsonl');
  fs.symlinkSync(box.write('outside.jsonl', jsonl(pi.header('outside'))), link);
  const [warning] = await syncWarnings(box);
  assert.equal(warning, `Pi ${link}: SESSION_SOURCE_MISMATCH: catalog locator does not belong to the pi provider root`);
  assert.deepEqual(sessionIds(box), ['pi-seed']);
});

test('a session is retired only on proof, in a sweep where everything settled', async (t) => {
  for (const [situation, arrange, retired] of [
    ['its directory is gone too', (box, file) => box.remove(box.path(file, '..')), true],
    ['the root is gone', (box) => box.remove(pi.ROOT), false],
    ['the root has moved', (box, file) => (box.remove(file), (process.env.PI_CODING_AGENT_DIR = '~/other')), false],
    ['a dangling link has its name', (box, file) => (box.remove(file), fs.symlinkSync('nowhere', file)), false],
    ['another file failed', (box, file) => (box.remove(file), box.write(`${pi.ROOT}/bad.jsonl`, '?\n')), false],
    [
      'another file is partial',
      (box, file) => (box.remove(file), box.write(`${pi.ROOT}/t.jsonl`, `${jsonl(pi.header('t'))}{`)),
      false,
    ],
  ]) {
    const box = sandbox(t);
    const file = pi.writeSession(box, 's', pi.header('s'));
    await zarvick.sync();
    arrange(box, file);
    await syncWarnings(box);
    assert.equal(!sessionIds(box).includes('s'), retired, situation);
  }
});

test('events of one time follow the order of the file, and stay searchable', async (t) => {
  const box = sandbox(t);
  const later = qoder.message('z', 1, 'user', 'later');
  qoder.writeTranscript(box, 's', asked('a', 'apple'), asked('b', 'berry'), later);
  await zarvick.sync();
  qoder.writeTranscript(box, 's', asked('b', 'berry'), asked('c', 'cherry'), asked('a', 'apple'), later);
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'text').flat(), ['berry', 'cherry', 'apple', 'later']);
  assert.deepEqual(box.column("SELECT id FROM session_events WHERE text = 'later'"), [3]);
  const indexed = box.column(
    "SELECT count(*) FROM session_events_fts WHERE session_events_fts MATCH 'apple OR berry OR cherry'",
  );
  assert.deepEqual(indexed, [3]);
});

/** A synced Qoder session whose event "a:0" remote evidence holds too. */
async function sharedWithRemote(t) {
  const box = sandbox(t);
  const file = qoder.writeTranscript(box, 's', asked('a', 'apple'), asked('b', 'berry'));
  await zarvick.sync();
  box.sql(`UPDATE session_events SET location = 'both' WHERE event_uid = 'a:0';
    INSERT INTO session_presences (source, session_id, location, raw_locator) VALUES ('qoder', 'qoder-seed', 'remote', 'cloud:s')`);
  return { box, file };
}

test('a rewrite that would change remote-backed evidence is rolled back', async (t) => {
  const { box, file } = await sharedWithRemote(t);
  const retry = 'prior snapshot retained, retry after ownership is reconciled';
  for (const [records, error] of [
    [
      [asked('a', 'apricot'), asked('b', 'banana')],
      'QODER_SHARED_EVIDENCE_CONFLICT: native rewrite changes remote-backed session_events a:0',
    ],
    [
      [asked('b', 'banana'), asked('a', 'apple')],
      'FILE_HISTORY_SHARED_ORDER_CONFLICT: native event order changed in a timestamp bucket backed by remote evidence',
    ],
  ]) {
    box.write(file, jsonl(records));
    assert.equal((await syncWarnings(box))[0], `Qoder ${file}: ${error}; ${retry}`);
    assert.deepEqual(eventRows(box, 'text').flat(), ['apple', 'berry']);
  }
  box.write(file, jsonl(asked('b', 'banana')));
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(eventRows(box, 'text, location'), [
    ['apple', 'remote'],
    ['banana', 'local'],
  ]);
});

test('a vanished session falls back on its remote evidence', async (t) => {
  const { box, file } = await sharedWithRemote(t);
  box.remove(file);
  await zarvick.sync();
  assert.deepEqual([eventRows(box, 'text, location'), prompts(box)], [[['apple', 'remote']], ['apple']]);
  assert.deepEqual(box.rows('SELECT raw_path, source_stamp, first_prompt, discovery_state FROM sessions'), [
    ['cloud:s', null, 'apple', 'full'],
  ]);
  assert.deepEqual(box.column('SELECT location FROM session_presences'), ['remote']);
});
