// What all functions share: conversion of arguments, coded errors, and how a read opens the store.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { exactly } from './support/exactly.mjs';
import { storeWith } from './support/rows.mjs';
import { Sandbox, sandbox } from './support/sandbox.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const SESSION = { source: 'claude', sessionId: 's' };
const CAPABILITIES = {
  source: 'claude',
  stableChildIdentity: 'sometimes',
  recordsAgentType: true,
  recordsSpawnTime: true,
  recordsEvidenceLocator: true,
};

/** Each read function, its arguments, and its answer when there is nothing to read. */
const READS = [
  ['recent', [], []],
  ['recentPage', [], { entries: [] }],
  ['getSession', ['s'], []],
  ['stats', [], { scope: 'local', total: 0, bySource: [], byProject: [], groupedBy: 'project_key' }],
  ['search', ['word'], []],
  ['searchPage', ['word'], { matches: [] }],
  ['getSessionEventsPage', ['s'], { events: [] }],
  ['getSessionToolCallsPage', ['claude', 's'], { contractVersion: 4, ...SESSION, toolCalls: [] }],
  ['getSessionFileEditsPage', ['claude', 's'], { contractVersion: 4, ...SESSION, fileEdits: [] }],
  ['getSessionUserTurnsPage', ['claude', 's'], { contractVersion: 4, ...SESSION, userTurns: [] }],
  ['getSessionRequestsPage', ['claude', 's'], { contractVersion: 3, ...SESSION, requests: [] }],
  [
    'getSessionUsage',
    ['claude', 's'],
    {
      contractVersion: 3,
      ...SESSION,
      requestCount: 0,
      totalRequestCount: 0,
      accounting: [],
      models: [],
      diagnostics: [],
      overflowed: false,
    },
  ],
  ['getSessionChildrenPage', [SESSION], { children: [] }],
  [
    'getSessionRelationships',
    [SESSION],
    {
      contractVersion: 2,
      ...SESSION,
      asParent: [],
      asChild: [],
      continuity: [],
      capabilities: CAPABILITIES,
      diagnostics: [],
    },
  ],
  [
    'getSessionTree',
    [SESSION],
    {
      contractVersion: 2,
      source: 'claude',
      rootSessionId: 's',
      nodes: [{ ...SESSION, depth: 0, childCount: 0, hasEvents: false, truncated: false }],
      unlinked: [],
      capabilities: CAPABILITIES,
      diagnostics: [],
      truncated: false,
      maxDepthReached: 0,
    },
  ],
];

test('a missing store reads like an empty one and is not created', async (t) => {
  const box = sandbox(t);
  for (const [name, args, empty] of READS) exactly(await zarvick[name](...args), empty);
  assert.deepEqual(fs.readdirSync(box.home), []);

  await zarvick.migrateStore();
  for (const [name, args, empty] of READS) exactly(await zarvick[name](...args), empty);
});

test('the empty path and :memory: are paths like any other, which no read creates', async (t) => {
  const box = sandbox(t);
  // A relative path is taken from the working directory, which must stay as empty as the home.
  const workingDirectory = process.cwd();
  process.chdir(box.home);
  t.after(() => process.chdir(workingDirectory));
  const withPath = (args, dbPath) => {
    const last = args.at(-1);
    if (typeof last === 'object') return [...args.slice(0, -1), { ...last, dbPath }];
    return [...args, { dbPath }];
  };
  for (const dbPath of ['', ':memory:', 'file::memory:']) {
    for (const [name, args, empty] of READS) exactly(await zarvick[name](...withPath(args, dbPath)), empty);
    // SQLite's own temporary or in-memory database, which goes with the connection.
    assert.equal(await zarvick.migrateStore(dbPath), undefined);
  }
  process.env.ZARVICK_DB = '';
  exactly(await zarvick.recent(), []);
  await assert.rejects(zarvick.sync(), coded('SYNC_FAILED', 'database path has no file name'));
  assert.deepEqual(fs.readdirSync(box.home), []);
});

test('a file that is no database fails every read and stays untouched', async (t) => {
  const box = sandbox(t);
  const content = 'not a database\n'.repeat(100);
  box.write(box.dbPath, content);
  const failure = coded('DATABASE_OPEN_FAILED', `could not open ${box.dbPath}: file is not a database`);
  for (const [name, args] of [...READS, ['migrateStore', []]])
    await assert.rejects(zarvick[name](...args), failure, name);
  assert.equal(fs.readFileSync(box.dbPath, 'utf8'), content);
  assert.deepEqual(fs.readdirSync(box.path(box.dbPath, '..')), ['zarvick.db']);
});

test('a read migrates a store that lacks what it needs', async (t) => {
  const box = await storeWith(t, { tool_calls: [{}] });
  box.sql('DROP INDEX idx_tool_calls_page_v2');
  const hasIndex = () => box.sql("SELECT 1 FROM sqlite_master WHERE name = 'idx_tool_calls_page_v2'").length > 0;

  await zarvick.recent();
  assert.equal(hasIndex(), false);
  assert.equal((await zarvick.getSessionToolCallsPage('claude', 's')).toolCalls.length, 1);
  assert.equal(hasIndex(), true);
});

test('an argument of the wrong type is thrown at once and names its place', (t) => {
  sandbox(t);
  const cases = [
    ['migrateStore', [42], 'StringExpected', /`Number`/],
    ['getSessionFileEditsPage', ['s'], 'StringExpected', /`Undefined`/],
    ['recent', [{ dbPath: null }], 'StringExpected', /`Null`.* on HistoryQueryOptions\.dbPath$/],
    ['recent', [{ limit: '5', scope: 1 }], 'StringExpected', / on HistoryQueryOptions\.scope$/],
    ['recent', [{ after: null }], 'ObjectExpected', / on HistoryQueryOptions\.after$/],
    ['recent', [{ after: { id: 1 } }], 'InvalidArg', /^Missing field `timestampMs` on HistoryQueryOptions\.after$/],
    [
      'search',
      ['a', { after: { timestampMs: 1, id: 1n } }],
      'NumberExpected',
      / on NativeHistoryCursor\.id on SearchOptions\.after$/,
    ],
    ['search', ['a', { rawFts: 'yes' }], 'BooleanExpected', / on SearchOptions\.rawFts$/],
    ['stats', [{ byCwd: 1 }], 'BooleanExpected', / on StatsOptions\.byCwd$/],
    ['getSession', ['s', { tag: 1 }], 'StringExpected', / on SessionOptions\.tag$/],
    [
      'getSessionEventsPage',
      ['s', { after: { tsMs: '1' } }],
      'NumberExpected',
      / on EventCursor\.tsMs on EventsPageOptions\.after$/,
    ],
    [
      'getSessionToolCallsPage',
      ['a', 's', { after: { id: null } }],
      'NumberExpected',
      / on EvidenceCursor\.id on EvidencePageOptions\.after$/,
    ],
    [
      'getSessionUserTurnsPage',
      ['a', 's', { after: { id: 1 } }],
      'InvalidArg',
      /^Missing field `tsMs` on UserTurnsPageOptions\.after$/,
    ],
    [
      'getSessionRequestsPage',
      ['a', 's', { after: { tsMs: [] } }],
      'NumberExpected',
      / on RequestCursor\.tsMs on RequestPageOptions\.after$/,
    ],
    ['getSessionUsage', ['a', 's', { dbPath: 1 }], 'StringExpected', / on SessionUsageOptions\.dbPath$/],
    ['getSessionTree', [], 'ObjectExpected', / on SessionTreeOptions\.source$/],
    [
      'getSessionTree',
      [{ ...SESSION, relationshipKinds: 'fork' }],
      'ArrayExpected',
      / on SessionTreeOptions\.relationshipKinds$/,
    ],
    [
      'getSessionTree',
      [{ ...SESSION, relationshipKinds: Array(2 ** 32 - 1) }],
      'StringExpected',
      /\.relationshipKinds$/,
    ],
    ['getSessionRelationships', [{ source: 'claude' }], 'InvalidArg', /^Missing field `sessionId`$/],
    [
      'getSessionChildrenPage',
      [{ ...SESSION, after: {} }],
      'InvalidArg',
      /^Missing field `relationshipUid` on SessionChildrenPageOptions\.after$/,
    ],
    ...[[null], ['x'], [], [{}, () => {}]].map((args) => ['onStoreMigration', args, 'FunctionExpected', /^$/]),
  ];
  for (const [name, args, code, message] of cases) assert.throws(() => zarvick[name](...args), { code, message }, name);

  const options = {
    get limit() {
      throw new RangeError('mine');
    },
  };
  assert.throws(() => zarvick.recent(options), RangeError);
});

test('options are lenient where JavaScript is', async (t) => {
  await storeWith(t, { history: [{}, {}, {}] });
  for (const options of [null, 7, 'text', { limit: undefined, unknown: 1 }]) {
    assert.equal((await zarvick.recent(options, 'extra')).length, 3);
  }
  assert.equal((await zarvick.recent({ limit: 2.9 })).length, 2);

  // A misspelled option, like an options argument that is no object, leaves the default store in use.
  const box = new Sandbox();
  t.after(() => box.destroy());
  for (const options of [{ dbpath: box.dbPath }, box.dbPath]) {
    assert.notEqual((await zarvick.sync(options)).databasePath, box.dbPath);
  }
  assert.deepEqual(fs.readdirSync(box.home), []);
});

test('a failed check rejects with its coded message, the first check first', async (t) => {
  sandbox(t);
  const kinds = 'delegated, materialized_local, continuation, fork, resume';
  const cases = [
    ['recent', [{ limit: -1, scope: 'x' }], 'limit must be between 1 and 1000 (got -1)'],
    ['recentPage', [{ sinceMs: 10, untilMs: 5 }], 'since_ms (10) must not be later than until_ms (5)'],
    // A number that is not finite reads as 0.
    ['search', ['a', { sinceMs: -Infinity, untilMs: -5 }], 'since_ms (0) must not be later than until_ms (-5)'],
    ['getSessionEventsPage', ['', { limit: NaN }], 'limit must be between 1 and 1000 (got 0)'],
    ['recent', [{ limit: Infinity }], 'limit must be between 1 and 1000 (got 0)'],
    [
      'recent',
      [{ after: { timestampMs: 1, id: 1, matchSource: 'event' } }],
      'cursor match_source must be history or session_event (got event)',
    ],
    ['stats', [{ scope: 'Local' }], "scope must be local, remote, or all (got 'Local')"],
    ['search', ['a', { limit: 1001, role: 'x' }], 'limit must be between 1 and 1000 (got 1001)'],
    [
      'searchPage',
      ['a', { role: 'User', scope: '' }],
      'search role must be one of all, user, assistant, prompt (got User)',
    ],
    ['getSessionToolCallsPage', ['   ', ''], 'source must not be empty'],
    ['getSessionFileEditsPage', ['claude', '\u00a0'], 'sessionId must not be empty'],
    ['getSessionUserTurnsPage', ['claude', ' s', { limit: 0 }], 'sessionId must not be padded with whitespace'],
    ['getSessionUsage', ['claude ', 's'], 'source must not be padded with whitespace'],
    ['getSessionRequestsPage', ['claude', 's', { limit: 0 }], 'limit must be between 1 and 1000 (got 0)'],
    ['getSessionRelationships', [{ source: 'x', sessionId: ' ' }], 'sessionId must not be empty'],
    [
      'getSessionChildrenPage',
      [{ source: ' claude', sessionId: 's', limit: 0 }],
      "unsupported catalog source ' claude'",
    ],
    ['getSessionTree', [{ ...SESSION, maxDepth: 65, maxNodes: 0 }], 'maxDepth must be between 1 and 64 (got 65)'],
    [
      'getSessionTree',
      [{ ...SESSION, maxDepth: 64, maxNodes: 10001 }],
      'maxNodes must be between 1 and 10000 (got 10001)',
    ],
    [
      'getSessionTree',
      [{ ...SESSION, relationshipKinds: ['fork', 'Fork'] }],
      `relationshipKinds must name only ${kinds}, got 'Fork'`,
    ],
  ];
  for (const [name, args, message] of cases) {
    await assert.rejects(zarvick[name](...args), { code: 'GenericFailure', ...coded('INVALID_ARGUMENT', message) });
  }
});

test('a call sees the environment as it was when the call was made', async (t) => {
  const box = sandbox(t);
  const paths = ['a.db', 'b.db', 'c.db'].map((name) => box.path(name));
  const calls = paths.map((path) => {
    process.env.ZARVICK_DB = path;
    return zarvick.migrateStore(null);
  });
  assert.deepEqual(await Promise.all(calls), [undefined, undefined, undefined]);
  assert.deepEqual(
    paths.filter((path) => !fs.existsSync(path)),
    [],
  );
});

test('texts keep NUL and every character on their way in and out', async (t) => {
  const box = await storeWith(t, { history: [{ session_id: '価' }] });
  box.sql("UPDATE history SET session_id = '価' || char(0) || '🛒'");
  assert.deepEqual(await zarvick.getSession('価'), []);
  assert.equal((await zarvick.getSession('価\0🛒'))[0].sessionId, '価\0🛒');
});
