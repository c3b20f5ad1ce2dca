// Discovery ends by refreshing the project keys of every stored session, which is what these tests look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { transcript } from './fixtures/claude.mjs';
import { repository } from './support/git.mjs';
import { sandbox } from './support/sandbox.mjs';
import { insert } from './support/sqlite.mjs';
import { zarvick } from './support/zarvick.mjs';

const session = (session_id, columns) => insert('sessions', { source: 'claude', session_id, ...columns });

const event = (session_id, event_uid, columns) =>
  insert('session_events', {
    source: 'claude',
    session_id,
    event_uid,
    ts_ms: 1,
    role: 'user',
    kind: 'text',
    ...columns,
  });

const edge = (parent, child, created_ms = 1) =>
  insert('session_relationships', {
    source: 'claude',
    parent_session_id: parent,
    child_session_id: child,
    relationship_uid: `${parent}>${child}`,
    relationship: 'delegated',
    identity_status: 'observed',
    evidence_kind: 'test',
    created_ms,
    updated_ms: created_ms,
  });

const keyed = (project_key, project_key_method) => ({ project_key, project_key_method });
const origin = (url) => `[remote "origin"]\n\turl = ${url}\n`;

async function emptyStore(t) {
  const box = sandbox(t);
  process.env.GIT_CONFIG_NOSYSTEM = '1';
  await zarvick.migrateStore();
  return box;
}

/** Runs the statements and refreshes; answers "key (method)" for each session id and each event uid. */
async function refreshed(box, ...statements) {
  box.sql(statements.join(''));
  await zarvick.discoverSessions();
  const key = `project_key || ' (' || project_key_method || ')'`;
  return Object.fromEntries(
    box.rows(`SELECT session_id, ${key} FROM sessions UNION ALL SELECT event_uid, ${key} FROM session_events`),
  );
}

test('a remote URL becomes a key without credentials, port or suffix', async (t) => {
  const cases = Object.entries({
    'git@Srv:Team/App.git': 'srv/Team/App',
    'git@Srv:/Team/App/': 'srv/Team/App',
    'ssh://git@Srv:2222/Team/App.git\n': 'srv/Team/App',
    'git+ssh://Srv/Team/App.git/': 'srv/Team/App',
    'https://me:p@ss@Srv:443/Team/App/': 'srv/Team/App',
    'https://me:p/ss@Srv/Team/App@next': 'srv/Team/App@next',
    'deploy_2@[fd00::1]:Team/App.git': '[fd00::1]/Team/App',
    'ssh://[FD00::1]:22/Team/App': '[fd00::1]/Team/App',
    'ssh://Srv//Team/App.git': 'srv//Team/App',
    'git@Srv:Team/App.git.git': 'srv/Team/App.git',
    'git@Srv:Team/App.GIT': 'srv/Team/App.GIT',
    'git@Srv:.git': null,
    'git@Srv:Team\n/App': null,
    'Srv:Team/App.git': null,
    'first.last@Srv:Team/App': null,
    'file:///srv/repos/App.git': null,
    'ssh://Srv/': null,
    'ssh://Srv/Team/App@next': null,
  });
  const keys = await refreshed(
    await emptyStore(t),
    ...cases.map(([url]) => session(url, { repo_url: url, cwd: ' /nowhere/ ' })),
  );
  assert.deepEqual(
    keys,
    Object.fromEntries(cases.map(([url, key]) => [url, key ? `${key} (remote)` : '/nowhere/ (path)'])),
  );
});

test('a directory takes the origin of the nearest repository, also one added later', async (t) => {
  const box = await emptyStore(t);
  const shop = repository(box, 'shop');
  shop.commit({ 'src/a.txt': 'a' });
  shop.git('worktree', 'add', box.path('linked'));
  repository(box, 'shop/vendor');
  fs.symlinkSync(box.path('shop/src'), box.path('shortcut'));
  box.write('shop/module/.git', 'gitdir:\ngitdir: ../../elsewhere\r\n');
  box.write('elsewhere/config', origin('git@host:module'));
  const directories = ['shop/src', 'shop/deleted/dir', 'linked', 'shortcut', 'shop/vendor', 'shop/module'];

  const before = await refreshed(
    box,
    ...directories.map((name) => session(name, { cwd: box.path(name) })),
    event('linked', 'event'),
  );
  assert.equal(before.shortcut, `${box.path('shortcut')} (path)`);

  shop.git('remote', 'add', 'origin', 'git@host:shop');
  assert.deepEqual(await refreshed(box), {
    'shop/src': 'host/shop (remote)',
    'shop/deleted/dir': 'host/shop (remote)',
    linked: 'host/shop (remote)',
    event: 'host/shop (remote)',
    shortcut: 'host/shop (remote)',
    'shop/vendor': `${box.path('shop/vendor')} (path)`,
    'shop/module': 'host/module (remote)',
  });
});

test('a directory of another machine does not take the repository that the process runs in', async (t) => {
  const box = await emptyStore(t);
  const before = process.cwd();
  box.write('here/.git/config', origin('git@host:here'));
  process.chdir(box.path('here'));
  const keys = await refreshed(box, session('s', { cwd: 'C:\\shop' })).finally(() => process.chdir(before));
  assert.deepEqual(keys, { s: 'C:\\shop (path)' });
});

test("git's configuration is read with its syntax, includes and rewrites", async (t) => {
  const box = await emptyStore(t);
  box.write('included', origin('git@host:included'));
  box.write('.config/git/config', '[url "ssh://short/"]\ninsteadOf = h:\n[url "ssh://long/"]\ninsteadOf = h:team/\n');
  box.write('.gitconfig', `[includeIf "gitdir/i:~/GLOBAL/"]\npath = included\n`);
  const includeIf = (condition) => `[includeIf "${condition}"]\npath = ~/included\n${origin('git@host:own')}`;
  const cases = {
    syntax: [
      'url = git@x:y\n[Remote "origin"]\r\n; url = git@x:y\n URL = "git@host:a#b"\\\n  c\\"  ; note\n',
      'host/a#b  c"',
    ],
    subsection: [
      `[remote "Origin"]\nurl = git@x:y\n[remote"origin"]\nurl = git@x:y\n${origin('git@host:own')}`,
      'host/own',
    ],
    rewrite: [origin('h:team/app'), 'long/app'],
    global: [origin('git@host:own'), 'host/included'],
    relative: ['[include]\npath = ../../included\n', 'host/included'],
    loop: [`[include]\npath = config\n${origin('git@host:own')}`, 'host/own'],
    branch: [includeIf('onbranch:feature/'), 'host/included'],
    otherBranch: [includeIf('onbranch:feat*'), 'host/own'],
    wildcard: [includeIf('gitdir:w?ld*/**/.git'), 'host/included'],
    otherCase: [includeIf('gitdir:othercase/'), 'host/own'],
    worktree: ['[extensions]\nworktreeConfig = True\n', 'host/worktree'],
    bareKey: ['[extensions]\nworktreeConfig\n', null],
  };
  for (const [name, [config]] of Object.entries(cases)) {
    box.write(`${name}/.git/config`, config);
    box.write(`${name}/.git/HEAD`, 'ref: refs/heads/feature/x\n');
    box.write(`${name}/.git/config.worktree`, origin('git@host:worktree'));
  }

  const keys = await refreshed(box, ...Object.keys(cases).map((name) => session(name, { cwd: box.path(name) })));
  for (const [name, [, key]] of Object.entries(cases)) {
    assert.equal(keys[name], key ? `${key} (remote)` : `${box.path(name)} (path)`, name);
  }
});

test('includes that loop or multiply are each read a bounded number of times', { timeout: 60_000 }, async (t) => {
  const box = await emptyStore(t);
  const include = (file, times = 8) => `[include]\npath = ${file}\n`.repeat(times);
  box.write('pair/a', include('b', 1));
  box.write('pair/b', `${include('a')}${origin('git@host:pair')}`);
  for (let level = 1; level < 10; level++) box.write(`fan/${level}`, include(String(level + 1)));
  box.write('fan/10', origin('git@host:deep'));
  const cases = {
    itself: [`${include('config')}${origin('git@host:own')}`, 'host/own'],
    pair: [include('~/pair/a', 1), 'host/pair'],
    fanOut: [include('~/fan/1'), 'host/deep'],
  };
  for (const [name, [config]] of Object.entries(cases)) box.write(`${name}/.git/config`, config);

  const keys = await refreshed(box, ...Object.keys(cases).map((name) => session(name, { cwd: box.path(name) })));
  for (const [name, [, key]] of Object.entries(cases)) assert.equal(keys[name], `${key} (remote)`, name);
});

test("git's own small files are read only as far as any that git writes", { timeout: 60_000 }, async (t) => {
  const box = await emptyStore(t);
  // Each a gibibyte of nothing, past a valid start.
  const huge = (file, text = '') => fs.truncateSync(box.write(file, text), 2 ** 30);
  box.write('head/.git/config', origin('git@host:head'));
  huge('head/.git/HEAD', 'ref: refs/heads/main\n');
  box.write('outer/.git/config', origin('git@host:outer'));
  huge('outer/inner/.git');
  box.write('linked/.git', 'gitdir: ../linked-git\n');
  box.write('linked-git/config', origin('git@host:linked'));
  huge('linked-git/commondir');
  const cwds = { head: 'head', inner: 'outer/inner', linked: 'linked' };
  box.sql(
    Object.entries(cwds)
      .map(([id, cwd]) => session(id, { cwd: box.path(cwd) }))
      .join(''),
  );

  const { code, stdout, stderr } = await box.spawn(
    'await zarvick.discoverSessions(); console.log(process.resourceUsage().maxRSS);',
  ).done;
  assert.equal(code, 0, stderr);
  assert.ok(Number(stdout.trim()) < 512 * 1024, `${stdout.trim()} KiB`);
  // What cannot be read counts as absent: a ".git" file leads on to the parent, and "commondir" to the git directory.
  assert.deepEqual(Object.fromEntries(box.rows('SELECT session_id, project_key FROM sessions')), {
    head: 'host/head',
    inner: 'host/outer',
    linked: 'host/linked',
  });
});

test('a refresh that finds the sessions as they were still follows a change to the files git reads', async (t) => {
  const cwds = { tools: 'tools/src', linked: 'linked/sub', mirror: 'mirror', link: 'shortcut' };
  const settle = async (box) => {
    const shop = repository(box, 'shop');
    shop.commit();
    shop.git('remote', 'add', 'origin', 'git@host:shop');
    const tools = repository(box, 'tools');
    repository(box, 'mirror').git('remote', 'add', 'origin', 'mirror:m');
    box.write('.gitconfig', '[include]\n\tpath = rules.inc\n');
    box.write('rules.inc', '');
    fs.mkdirSync(box.path('elsewhere'));
    fs.symlinkSync(box.path('elsewhere'), box.path('shortcut'));
    await refreshed(box, ...Object.entries(cwds).map(([id, cwd]) => session(id, { cwd: box.path(cwd) })));
    await refreshed(box);
    return { shop, tools };
  };
  const changes = [
    ['a remote added', ({ tools }) => tools.git('remote', 'add', 'origin', 'git@host:tools'), { tools: 'host/tools' }],
    [
      'a worktree added',
      ({ shop }) => shop.git('worktree', 'add', shop.dir.replace(/shop$/, 'linked')),
      { linked: 'host/shop' },
    ],
    [
      'an included file changed',
      (_, box) => box.write('rules.inc', '[url "git@host:"]\n\tinsteadOf = mirror:\n'),
      { mirror: 'host/m' },
    ],
    [
      'a link led elsewhere',
      (_, box) => {
        fs.unlinkSync(box.path('shortcut'));
        fs.symlinkSync(box.path('shop'), box.path('shortcut'));
      },
      { link: 'host/shop' },
    ],
    [
      'a session moved',
      (_, box) => box.sql(`UPDATE sessions SET cwd = '${box.path('shop')}' WHERE session_id = 'tools'`),
      { tools: 'host/shop' },
    ],
  ];
  for (const [change, apply, remote] of changes) {
    const box = await emptyStore(t);
    const repositories = await settle(box);
    apply(repositories, box);
    const expected = Object.fromEntries(
      Object.entries(cwds).map(([id, cwd]) => [id, remote[id] ? `${remote[id]} (remote)` : `${box.path(cwd)} (path)`]),
    );
    assert.deepEqual(await refreshed(box), expected, change);
  }
});

test('a refresh records what it derived, whatever other calls of the process do meanwhile', async (t) => {
  const box = await emptyStore(t);
  const directories = Array.from({ length: 12 }, (_, index) => `d${index}`);
  for (const directory of directories) fs.mkdirSync(box.path(directory));
  const sessions = Array.from({ length: 300 }, (_, index) => `s${index}`);
  box.sql(sessions.map((id, index) => session(id, { cwd: box.path(directories[index % 12]) })).join(''));

  // Each of these calls derives keys of its own, and once emptied what the refresh had derived.
  let others = true;
  const other = (async () => {
    const dbPath = box.path('other/zarvick.db');
    while (others) await zarvick.hydrateSession({ source: 'claude', sessionId: 'x', dbPath }).catch(() => {});
  })();
  try {
    for (let round = 0, started = Date.now(); round < 3 || Date.now() - started < 3000; round++) {
      box.sql('DROP TABLE IF EXISTS project_identity_refreshed');
      await zarvick.discoverSessions();
      assert.equal(box.column('SELECT count(*) FROM project_identity_inputs')[0], 12, `round ${round}`);
    }
  } finally {
    others = false;
    await other;
  }

  // So the refresh after a directory becomes a repository knows to derive its sessions' keys again.
  repository(box, 'd0').git('remote', 'add', 'origin', 'git@host:shop');
  await zarvick.discoverSessions();
  const keyed = box.column("SELECT count(*) FROM sessions WHERE project_key = 'host/shop'")[0];
  assert.equal(keyed, sessions.length / 12);
});

test('children and their events inherit a remote key, and a stronger key stays', async (t) => {
  const box = await emptyStore(t);
  const keys = await refreshed(
    box,
    session('root', { repo_url: 'git@host:root' }),
    session('later', keyed('host/later', 'remote')),
    session('child', { cwd: '/nowhere' }) + edge('later', 'child', 2) + edge('root', 'child', 1),
    session('own', { ...keyed('host/own', 'remote'), repo_url: 'git@host:other' }) + edge('root', 'own'),
    edge('child', 'rowless') + session('deep') + edge('rowless', 'deep'),
    session('ring1') + session('ring2') + edge('ring1', 'ring2') + edge('ring2', 'ring1'),
    event('child', 'weak', keyed('/nowhere', 'path')) + event('child', 'strong', keyed('host/event', 'remote')),
    event('rowless', 'orphan'),
  );
  assert.deepEqual(keys, {
    root: 'host/root (remote)',
    later: 'host/later (remote)',
    child: 'host/root (inherited)',
    own: 'host/own (remote)',
    deep: 'host/root (inherited)',
    ring1: null,
    ring2: null,
    weak: 'host/root (inherited)',
    strong: 'host/event (remote)',
    orphan: 'host/root (inherited)',
  });

  const settled = box.dump();
  await refreshed(box);
  assert.deepEqual(box.dump(), settled);
});

test('a later refresh follows a new key down, and a removed relationship', async (t) => {
  const box = await emptyStore(t);
  await refreshed(
    box,
    session('first') + session('second', { repo_url: 'git@host:second' }) + session('child') + event('child', 'event'),
    edge('first', 'child', 1) + edge('second', 'child', 2),
  );
  await refreshed(box);

  const moved = await refreshed(box, `UPDATE sessions SET repo_url = 'git@host:first' WHERE session_id = 'first';`);
  assert.deepEqual([moved.child, moved.event], ['host/first (inherited)', 'host/first (inherited)']);
  await refreshed(box);

  const removed = await refreshed(box, `DELETE FROM session_relationships WHERE parent_session_id = 'first';`);
  assert.deepEqual([removed.child, removed.event], ['host/second (inherited)', 'host/second (inherited)']);
});

test('hydration passes a new key down 64 generations', async (t) => {
  const box = await emptyStore(t);
  const shop = repository(box, 'shop');
  transcript('0', { cwd: shop.dir }).user('Hello').write(box);
  const generations = Array.from({ length: 65 }, (_, index) => index + 1);
  await refreshed(
    box,
    ...generations.map((n) => session(`${n}`) + edge(`${n - 1}`, `${n}`)),
    edge('2', '1', 2),
    event('64', 'event'),
  );

  shop.git('remote', 'add', 'origin', 'git@host:shop');
  await zarvick.hydrateSession({ source: 'claude', sessionId: '0', includeRelated: false });

  const keys = (table) => box.rows(`SELECT project_key, project_key_method, count(*) FROM ${table} GROUP BY 1, 2`);
  assert.deepEqual(keys('sessions'), [
    [null, null, 1],
    ['host/shop', 'inherited', 64],
    ['host/shop', 'remote', 1],
  ]);
  assert.deepEqual(keys('session_events'), [
    ['host/shop', 'inherited', 1],
    ['host/shop', 'remote', 1],
  ]);
});
