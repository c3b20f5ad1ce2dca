import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { CWD, PROJECT, transcript } from './fixtures/claude.mjs';
import * as pi from './fixtures/pi.mjs';
import { sandbox } from './support/sandbox.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const discover = (options) => zarvick.discoverSessions({ sources: ['claude'], ...options });
const ids = (report) => report.sessions.map(({ sessionId }) => sessionId);

/** A session whose file was last changed at this second. */
function writeSession(box, id, second = 1000) {
  const file = transcript(id).user(`Question of ${id}`).assistant('Answer').write(box);
  fs.utimesSync(file, second, second);
  return file;
}

test('an empty home gives a report on all 27 sources and creates the store', async (t) => {
  const box = sandbox(t);
  const report = await zarvick.discoverSessions();
  const sources = report.providers.map(({ source }) => source);
  assert.equal(sources.length, 27);
  assert.deepEqual(sources, sources.toSorted());
  assert.deepEqual(
    Object.entries(report),
    Object.entries({
      contractVersion: 7,
      scope: 'local',
      locationsRun: ['local'],
      sessions: [],
      discovered: 0,
      skippedUnchanged: 0,
      providers: sources.map((source) => ({
        source,
        candidates: 0,
        discovered: 0,
        skippedUnchanged: 0,
        failed: false,
      })),
      exemptSources: [],
      diagnostics: [],
      counters: {
        candidatesEnumerated: 0,
        shallowReads: 0,
        skippedUnchanged: 0,
        filesOpened: 0,
        bytesRead: 0,
        providerQueries: 0,
        recordsInspected: 0,
      },
    }),
  );
  assert.ok(fs.existsSync(box.dbPath));
});

test('sessions are entered latest first, without events, and read again only when they change', async (t) => {
  const box = sandbox(t);
  const older = writeSession(box, 'older', 1000);
  writeSession(box, 'newer', 2000);

  const first = await discover({ sources: ['claude', 'claude'] });
  assert.deepEqual(first.providers, [
    { source: 'claude', candidates: 2, discovered: 2, skippedUnchanged: 0, failed: false },
  ]);
  assert.deepEqual(ids(first), ['newer', 'older']);
  const { firstPrompt, cwd, rawPath, sourceStamp, discoveryState, locations, fromCache } = first.sessions[1];
  assert.deepEqual(
    [firstPrompt, cwd, rawPath, sourceStamp, discoveryState, locations, fromCache],
    ['Question of older', CWD, older, `v18:1000000000000:${fs.statSync(older).size}`, 'shallow', ['local'], false],
  );
  assert.deepEqual(box.column('SELECT COUNT(*) FROM session_events'), [0]);

  const before = box.dump();
  const second = await discover();
  assert.deepEqual(
    second.sessions,
    first.sessions.map((session) => ({ ...session, fromCache: true })),
  );
  assert.deepEqual([second.discovered, second.skippedUnchanged, second.counters.filesOpened], [0, 2, 0]);
  assert.deepEqual(box.dump(), before);

  writeSession(box, 'older', 3000);
  const third = await discover();
  assert.deepEqual(
    third.sessions.map((session) => [session.sessionId, session.fromCache]),
    [
      ['older', false],
      ['newer', true],
    ],
  );
});

test('an unchanged session whose catalog row is gone is entered again', async (t) => {
  const box = sandbox(t);
  writeSession(box, 'lost', 2000);
  writeSession(box, 'kept', 1000);
  await discover();
  for (const limit of [undefined, 1]) {
    box.sql("DELETE FROM sessions WHERE session_id = 'lost'");
    const report = await discover({ limit });
    assert.deepEqual([report.discovered, ids(report)[0]], [1, 'lost']);
  }
});

test('the limit is applied before reading', async (t) => {
  const box = sandbox(t);
  for (const second of [1, 2, 3]) writeSession(box, `s${second}`, second);
  assert.deepEqual(ids(await discover({ limit: 0 })), []);
  const report = await discover({ limit: 2 });
  assert.deepEqual([ids(report), report.counters.shallowReads], [['s3', 's2'], 2]);
  assert.deepEqual(ids(await discover({ limit: -1 })), ['s3', 's2', 's1']);
});

test('the limit bounds the sessions of all sources together, the latest first', async (t) => {
  const box = sandbox(t);
  writeSession(box, 'older', 1000);
  pi.writeSession(box, 'newer', pi.header('pi-newer'), pi.conversation());
  fs.utimesSync(box.path(pi.ROOT, '--src-shop--/newer.jsonl'), 2000, 2000);
  const listed = async (limit) =>
    (await discover({ sources: ['claude', 'pi'], limit })).sessions.map(({ source, sessionId }) => [source, sessionId]);
  assert.deepEqual(await listed(1), [['pi', 'pi-newer']]);
  assert.deepEqual(await listed(2), [
    ['pi', 'pi-newer'],
    ['claude', 'older'],
  ]);
});

test('more sessions than one batch holds keep their order', async (t) => {
  const box = sandbox(t);
  const expected = Array.from({ length: 300 }, (_, n) => `s${n}`);
  expected.forEach((id, n) => writeSession(box, id, 1000 - n));
  assert.deepEqual(ids(await discover()), expected);
  assert.equal((await discover()).skippedUnchanged, 300);
});

test('an id that no observation could carry costs only its own session', async (t) => {
  const box = sandbox(t);
  const bad = ['notes ', 'bell\u0007', 'x'.repeat(1025)].map((id, n) =>
    transcript(id, { name: `bad${n}`, file: `${PROJECT}/bad${n}.jsonl` })
      .user('Hello')
      .write(box),
  );
  writeSession(box, 'sound');
  const error = 'source connector returned an empty or mismatched session identity';
  for (const limit of [undefined, 1]) {
    const report = await discover({ limit });
    assert.deepEqual(ids(report), ['sound']);
    assert.deepEqual(
      report.diagnostics.toSorted((a, b) => a.locator.localeCompare(b.locator)),
      bad.map((locator) => ({ source: 'claude', locator, error })),
    );
  }
});

test('the scope "all" names the selected remote connectors that it could not use', async (t) => {
  sandbox(t);
  const leftOut = (source, name) => ({
    source,
    error: `${name}: optional source plugin requires an explicitly composed host`,
  });
  const sourceConnectors = ['cloud', 'devin-cloud', 'claude-web'];
  const report = await discover({ scope: 'all', sourceConnectors });
  assert.deepEqual(
    [report.scope, report.diagnostics],
    ['all', [leftOut('claude', 'claude-web'), leftOut('*', 'cloud')]],
  );
  assert.deepEqual((await discover({ sourceConnectors })).diagnostics, []);
});

test('bad requests are refused', async (t) => {
  sandbox(t);
  const cases = [
    [
      { scope: 'near', sourceConnectors: ['x'] },
      'INVALID_ARGUMENT',
      "scope must be local, remote, or all (got 'near')",
    ],
    [
      { sourceConnectors: ['cloud', 'cloud'] },
      'INVALID_ARGUMENT',
      "INVALID_ARGUMENT: duplicate source connector 'cloud'",
    ],
    [
      { scope: 'remote' },
      'UNSUPPORTED_OPERATION',
      /^no remote provider connectors are configured: remote session discovery /,
    ],
    [{ scope: 'remote', sources: ['x'] }, 'UNSUPPORTED_OPERATION', "INVALID_ARGUMENT: invalid source 'x'"],
    [
      { sources: ['pi', 'x'] },
      'DISCOVERY_FAILED',
      /^invalid source 'x' \(choose from claude, codex, cursor, .*, capy\)$/,
    ],
  ];
  for (const [options, code, message] of cases)
    await assert.rejects(zarvick.discoverSessions(options), coded(code, message));
  assert.throws(() => zarvick.discoverSessions({ limit: '1' }), { message: / on DiscoverOptions\.limit$/ });
});

test('a file whose session id changed is compared with the session it now holds', async (t) => {
  const box = sandbox(t);
  const options = { sources: ['pi'] };
  pi.writeSession(box, 'renamed', pi.header('b'), pi.conversation());
  await discover(options);
  pi.writeSession(box, 'renamed', pi.header('c-later'), pi.conversation());
  assert.deepEqual(ids(await discover(options)), ['c-later']);
  const again = await discover(options);
  assert.deepEqual([again.discovered, again.skippedUnchanged, again.counters.filesOpened], [0, 1, 0]);
});
