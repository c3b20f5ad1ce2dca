import assert from 'node:assert/strict';
import { test } from 'node:test';

import { exactly } from './support/exactly.mjs';
import { allPages, ids, storeWith } from './support/rows.mjs';
import { zarvick } from './support/zarvick.mjs';

const HISTORY = {
  history: [
    { session_id: 'both', project: '/work/API-server', timestamp_ms: 10 },
    { session_id: 'remote', project: '/work/site', timestamp_ms: 20 },
    { session_id: null, timestamp_ms: 20, source: 'codex' },
    { session_id: 'nowhere', project: '/work/site', timestamp_ms: 30 },
    { session_id: 'both', project: '/work/API-server/docs', timestamp_ms: 5 },
    { session_id: 'both', timestamp_ms: 40, source: 'codex' },
  ],
  sessions: [{ session_id: 'both', project_key: 'example.com/api' }],
  session_presences: [
    { session_id: 'both', location: 'remote' },
    { session_id: 'both', location: 'local' },
    { session_id: 'remote', location: 'remote' },
  ],
  tags: [{ name: 'über work' }],
  session_tags: [{ session_id: 'both', tag_id: 1 }],
};

test('an entry has exactly its stored properties and the locations of its session', async (t) => {
  await storeWith(t, HISTORY);
  exactly(await zarvick.recent({ sinceMs: 10, untilMs: 20 }), [
    { id: 3, source: 'codex', prompt: 'prompt 3', timestampMs: 20, locations: [] },
    {
      id: 1,
      source: 'claude',
      sessionId: 'both',
      project: '/work/API-server',
      prompt: 'prompt 1',
      timestampMs: 10,
      locations: ['local', 'remote'],
    },
  ]);
  assert.deepEqual(
    (await zarvick.getSession('both')).map((entry) => entry.locations.length),
    [2, 2, 0],
  );
});

test('recent, and a search without words, apply every filter', async (t) => {
  await storeWith(t, HISTORY);
  const cases = [
    [{}, [6, 4, 3, 1, 5]],
    [{ scope: 'all' }, [6, 4, 3, 2, 1, 5]],
    [{ scope: 'remote' }, [2, 1, 5]],
    [{ source: 'codex' }, [6, 3]],
    [{ project: 'api' }, [1, 5]],
    [{ project: 's_te' }, [4]],
    [{ tag: '  ÜBER \t Work ' }, [1, 5]],
    [{ tag: "x' OR 1=1 --" }, []],
    [{ beforeMs: 20 }, [1, 5]],
    [{ sinceMs: 20, untilMs: 20, scope: 'all' }, [3, 2]],
    [{ after: { timestampMs: 20, id: 3, matchSource: 'session_event' }, scope: 'all' }, [2, 1, 5]],
    [{ limit: 1 }, [6]],
  ];
  for (const [options, expected] of cases) {
    assert.deepEqual(ids(await zarvick.recent(options)), expected, JSON.stringify(options));
    assert.deepEqual(ids(await zarvick.search(' ', options)), expected, JSON.stringify(options));
  }
});

test('recentPage continues within one time, and its last full page has no cursor', async (t) => {
  await storeWith(t, HISTORY);
  const pages = await allPages((after) => zarvick.recentPage({ scope: 'all', limit: 3, after }));
  assert.deepEqual(
    pages.map((page) => ids(page.entries)),
    [
      [6, 4, 3],
      [2, 1, 5],
    ],
  );
  exactly(pages[0].nextCursor, { timestampMs: 20, id: 3 });
});

test('recent stops at 20 by default, and getSession never does', async (t) => {
  await storeWith(t, { history: Array(1001).fill({}) });
  assert.equal((await zarvick.recent()).length, 20);
  assert.equal((await zarvick.getSession('s')).length, 1001);
});

test('getSession lists oldest first, whatever the locations', async (t) => {
  await storeWith(t, HISTORY);
  assert.deepEqual(ids(await zarvick.getSession('both')), [5, 1, 6]);
  assert.deepEqual(ids(await zarvick.getSession('both', { source: 'codex' })), [6]);
  assert.deepEqual(ids(await zarvick.getSession('both', { tag: 'Über work' })), [5, 1]);
  assert.deepEqual(ids(await zarvick.getSession('remote')), [2]);
});

test('stats counts by source and by project key or working directory', async (t) => {
  const box = await storeWith(t, HISTORY);
  exactly(await zarvick.stats(), {
    scope: 'local',
    total: 5,
    bySource: [
      { source: 'claude', count: 3 },
      { source: 'codex', count: 2 },
    ],
    byProject: [
      { project: 'example.com/api', count: 2 },
      { project: '/work/site', count: 1 },
    ],
    groupedBy: 'project_key',
    firstTimestampMs: 5,
    lastTimestampMs: 40,
  });
  const byCwd = await zarvick.stats({ scope: 'all', byCwd: true });
  assert.deepEqual(
    [byCwd.groupedBy, byCwd.byProject.length, byCwd.byProject[0]],
    ['cwd', 3, { project: '/work/site', count: 2 }],
  );
  assert.equal((await zarvick.stats({ tag: 'über work' })).total, 2);
  exactly(await zarvick.stats({ dbPath: box.path('missing.db'), scope: 'remote', byCwd: true }), {
    scope: 'remote',
    total: 0,
    bySource: [],
    byProject: [],
    groupedBy: 'cwd',
  });
});

test('stats lists ten projects at most', async (t) => {
  await storeWith(t, { history: Array.from({ length: 12 }, (_, n) => ({ project: `/p${n}` })) });
  assert.equal((await zarvick.stats()).byProject.length, 10);
});
