import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import * as grok from './fixtures/grok.mjs';
import * as opencode from './fixtures/opencode.mjs';
import { allPages, edgeRow, inserts } from './support/rows.mjs';
import { sandbox } from './support/sandbox.mjs';
import { insert } from './support/sqlite.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const session = (source, session_id, last_activity_ms, more) => ({ source, session_id, last_activity_ms, ...more });
const presence = (source, session_id, location) => ({ source, session_id, location });
const ids = (sessions) => sessions.map(({ sessionId }) => sessionId);

/** In catalog order. Only `remote` is not local: `none` has no presence at all. */
const ORDER = ['both', 'tie-a', 'tie-b', 'a-tie', 'remote', 'none', 'idle-z', 'idle-a'];

async function catalog(t) {
  const box = sandbox(t);
  await zarvick.migrateStore();
  const sessions = [
    session('codex', 'idle-a', null),
    session('claude', 'idle-z', null),
    session('codex', 'a-tie', 20, { project_key: 'shop' }),
    session('claude', 'tie-b', 20, { project_key: 'shop/admin' }),
    session('claude', 'tie-a', 20),
    session('claude', 'both', 30, { project_key: 'shop' }),
    session('grok', 'none', 5),
    session('grok', 'remote', 10),
  ];
  const local = sessions
    .filter(({ source }) => source !== 'grok')
    .map((row) => presence(row.source, row.session_id, 'local'));
  const remote = [presence('claude', 'both', 'remote'), presence('grok', 'remote', 'remote')];
  box.sql(insert('sessions', sessions) + insert('session_presences', local, remote));
  return box;
}

test('a missing store lists nothing and is not created', async (t) => {
  const box = sandbox(t);
  assert.deepEqual(await zarvick.listSessionCatalog(), []);
  assert.deepEqual(await zarvick.listSessionCatalogPage({ scope: 'all' }), {
    contractVersion: 7,
    scope: 'all',
    sessions: [],
  });
  assert.deepEqual(fs.readdirSync(box.home), []);
});

test('the options narrow the listing', async (t) => {
  await catalog(t);
  const cases = [
    [{}, ORDER.filter((id) => id !== 'remote')],
    [{ scope: 'all', sources: [] }, ORDER],
    [{ scope: 'remote' }, ['both', 'remote']],
    [{ sources: ['codex', 'grok', 'codex'] }, ['a-tie', 'none', 'idle-a']],
    [{ projectKey: 'shop' }, ['both', 'a-tie']],
    [{ scope: 'all', beforeMs: 20 }, ['remote', 'none']],
    [
      { limit: 2, beforeMs: 25, after: { lastActivityMs: 30, source: 'claude', sessionId: 'both' } },
      ['tie-a', 'tie-b'],
    ],
    [{ limit: 2, beforeMs: 1, after: { lastActivityMs: 30, source: 'claude', sessionId: 'both' } }, []],
  ];
  for (const [options, expected] of cases) {
    assert.deepEqual(ids(await zarvick.listSessionCatalog(options)), expected, JSON.stringify(options));
  }
});

test('pages of any size visit every session once, and only a full page has a cursor', async (t) => {
  await catalog(t);
  for (const limit of [1, 2, 3, 8, 9]) {
    const seen = [];
    let after;
    do {
      const page = await zarvick.listSessionCatalogPage({ scope: 'all', limit, after });
      assert.equal('nextCursor' in page, page.sessions.length === limit);
      seen.push(...ids(page.sessions));
      after = page.nextCursor;
    } while (after);
    assert.deepEqual(seen, ORDER, `limit ${limit}`);
  }
  const { nextCursor } = await zarvick.listSessionCatalogPage({ scope: 'all', limit: 7 });
  assert.deepEqual(nextCursor, { source: 'claude', sessionId: 'idle-z' });
});

test('beforeMs holds on every page', async (t) => {
  await catalog(t);
  for (const beforeMs of [21, 31]) {
    const unpaged = ids(await zarvick.listSessionCatalog({ scope: 'all', beforeMs }));
    const seen = [];
    let after;
    do {
      const page = await zarvick.listSessionCatalogPage({ scope: 'all', beforeMs, limit: 1, after });
      seen.push(...ids(page.sessions));
      after = page.nextCursor;
    } while (after);
    assert.deepEqual(seen, unpaged, `before ${beforeMs}`);
  }
});

/** The sessions of every page in turn, one list a page. */
async function pagesOf(options) {
  const pages = await allPages((after) => zarvick.listSessionCatalogPage({ ...options, after }));
  return pages.map(({ sessions }) => ids(sessions));
}

test('a stored session is listed whatever edges name it, on a page as unpaged', async (t) => {
  const box = await catalog(t);
  const continuing = ['fork', 'resume', 'continuation', 'materialized_local'].map((relationship) =>
    edgeRow('tie-a', 'tie-b', { relationship, relationship_uid: relationship }),
  );
  const edges = [
    edgeRow('both', 'tie-a'),
    edgeRow('tie-b', 'idle-z'),
    ...continuing,
    // Another source's session of the same id, a session that names itself, and a child that no one knows.
    edgeRow('both', 'a-tie'),
    edgeRow('none', 'none', { source: 'grok' }),
    edgeRow('a-tie', null, { source: 'codex', identity_status: 'unlinked', relationship_uid: 'evidence:a' }),
  ];
  box.sql(inserts({ session_relationships: edges }));
  assert.deepEqual(ids(await zarvick.listSessionCatalog({ scope: 'all' })), ORDER);
  assert.deepEqual(ids(await zarvick.listSessionCatalog({ sources: ['claude'] })), [
    'both',
    'tie-a',
    'tie-b',
    'idle-z',
  ]);
  for (const limit of [1, 2, 3, 8]) {
    const pages = await pagesOf({ scope: 'all', limit });
    assert.ok(
      pages.slice(0, -1).every((page) => page.length === limit),
      `limit ${limit}: ${JSON.stringify(pages)}`,
    );
    assert.deepEqual(pages.flat(), ORDER, `limit ${limit}`);
  }
});

test('a subagent that a sync links to its parent is listed beside it and found as its child', async (t) => {
  const homes = [
    {
      source: 'opencode',
      parent: 'ses_main',
      child: 'ses_helper',
      childTexts: ['Price the café menu'],
      write: (box) =>
        opencode.writeDatabase(box, [
          opencode.session('ses_main', opencode.CONVERSATION),
          opencode.session('ses_helper', opencode.CONVERSATION.slice(0, 1), { parentID: 'ses_main' }),
        ]),
    },
    {
      source: 'grok',
      parent: 'grok-seed',
      child: 'grok-helper',
      childTexts: ['Look around', 'Nothing to change.'],
      write: (box) => {
        grok.seed(box);
        grok.writeSession(box, 'grok-helper', [grok.user('Look around'), grok.assistant('Nothing to change.')]);
      },
    },
  ];
  for (const { source, parent, child, childTexts, write } of homes) {
    const box = sandbox(t);
    write(box);
    await zarvick.sync();
    const { children } = await zarvick.getSessionChildrenPage({ source, sessionId: parent });
    assert.deepEqual(
      children.map(({ childSessionId, relationship }) => [childSessionId, relationship]),
      [[child, 'delegated']],
      source,
    );
    const listed = ids(await zarvick.listSessionCatalog({ scope: 'all' }));
    assert.deepEqual([...listed].sort(), [parent, child].sort(), source);
    assert.deepEqual((await pagesOf({ scope: 'all', limit: 1 })).flat(), listed, source);

    // Each call that takes the session answers it as it would any other.
    const { events } = await zarvick.getSessionEventsPage(child, { source });
    assert.deepEqual(events.map(({ text }) => text?.trim()).filter(Boolean), childTexts, source);
    assert.equal((await zarvick.hydrateSession({ source, sessionId: child })).status, 'hydrated', source);
  }
});

test('a page holds 50 sessions unless told otherwise', async (t) => {
  const box = sandbox(t);
  await zarvick.migrateStore();
  box.sql(
    insert(
      'sessions',
      Array.from({ length: 51 }, (_, n) => session('pi', `s${n}`, n)),
    ),
  );
  assert.equal((await zarvick.listSessionCatalog()).length, 50);
  assert.equal((await zarvick.listSessionCatalog({ limit: 1000 })).length, 51);
});

test('an entry has its properties in a fixed order and leaves out what is absent', async (t) => {
  const box = await catalog(t);
  box.sql(`
    UPDATE sessions SET cwd = '/work', raw_path = '/raw', source_stamp = 'v18:1:2', discovery_state = 'shallow',
      project_key_method = 'path', models_json = '["small","large"]' WHERE session_id = 'both';
    UPDATE sessions SET discovery_state = NULL, models_json = '[1]', workspace_roots_json = '[' WHERE session_id = 'none'`);
  const entries = await zarvick.listSessionCatalog();
  assert.deepEqual(
    Object.entries(entries[0]),
    Object.entries({
      source: 'claude',
      sessionId: 'both',
      cwd: '/work',
      lastActivityMs: 30,
      models: ['small', 'large'],
      workspaceRoots: [],
      rawPath: '/raw',
      sourceStamp: 'v18:1:2',
      discoveryState: 'shallow',
      projectKey: 'shop',
      projectKeyMethod: 'path',
      locations: ['local', 'remote'],
      fromCache: true,
    }),
  );
  assert.deepEqual(
    entries.find(({ sessionId }) => sessionId === 'none'),
    {
      source: 'grok',
      sessionId: 'none',
      lastActivityMs: 5,
      models: [],
      workspaceRoots: [],
      discoveryState: 'full',
      locations: [],
      fromCache: true,
    },
  );
});

test('bad options are refused, the limit before the scope', async (t) => {
  sandbox(t);
  for (const limit of [0, -1, 1001]) {
    const refusal = coded('INVALID_ARGUMENT', `limit must be between 1 and 1000 (got ${limit})`);
    await assert.rejects(zarvick.listSessionCatalogPage({ limit, scope: 'near' }), refusal);
  }
  const badScope = coded('INVALID_ARGUMENT', "scope must be local, remote, or all (got 'near')");
  await assert.rejects(zarvick.listSessionCatalog({ scope: 'near' }), badScope);
  assert.throws(() => zarvick.listSessionCatalog({ after: { source: 'pi' } }), {
    message: 'Missing field `sessionId` on ListCatalogOptions.after',
  });
  assert.throws(() => zarvick.listSessionCatalog({ after: { source: 1, sessionId: 's' } }), {
    message: / on CatalogCursor\.source on ListCatalogOptions\.after$/,
  });
});
