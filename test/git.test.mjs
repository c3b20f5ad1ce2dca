import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import test from 'node:test';

import { repository } from './support/git.mjs';
import { sandbox } from './support/sandbox.mjs';
import { insert } from './support/sqlite.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const HOOK_MODULE = createRequire(import.meta.url).resolve('zarvick/git-hook');
const PR_URL = 'https://github.com/Acme/shop.js/pull/12';
const NOT_A_PR = 'prUrl must be https://github.com/OWNER/REPO/pull/NUMBER';

/** A store that knows one session, and a repository with one commit. */
async function setUp(t, { name = 'shop', sessionId = 's1' } = {}) {
  const box = sandbox(t);
  await zarvick.migrateStore();
  box.sql(insert('sessions', { source: 'claude', session_id: sessionId }));
  const repo = repository(box, name);
  const head = repo.commit({ 'a.txt': 'one\ntwo\n', 'logo.bin': Buffer.from([0, 1, 2]) });
  const options = (more) => JSON.stringify({ repo: repo.dir, sessionId, dbPath: box.dbPath, ...more });
  const link = (more) => zarvick.linkGitCommit(options(more));
  const install = async (more, runner = process.execPath) =>
    JSON.parse(await zarvick.installGitHooks(options(more), runner, HOOK_MODULE));
  const notes = (commit) => repo.git('notes', '--ref=zarvick', 'show', commit).split('\n').filter(Boolean);
  return { box, repo, head, link, install, notes };
}

function writeScript(box, file, body) {
  const script = box.write(file, `#!/bin/sh\n${body}\n`);
  fs.chmodSync(script, 0o755);
  return script;
}

test('a link records the commit in the store and in a note, once for each session', async (t) => {
  const { box, repo, head, link, notes } = await setUp(t);
  fs.mkdirSync(`${repo.dir}/src`);
  assert.equal(await link({ repo: `${repo.dir}/src`, prUrl: PR_URL, unrelated: 1 }), head);
  await link({ prUrl: null });

  const [row, ...others] = box.sql(`
    SELECT source, session_id, repo, branch, commit_sha, note_ref, match_method, confidence,
           files_json, numstat_json, evidence_json FROM session_commit_links`);
  assert.deepEqual(others, []);
  assert.deepEqual(row, {
    source: 'claude',
    session_id: 's1',
    repo: repo.dir,
    branch: 'main',
    commit_sha: head,
    note_ref: 'refs/notes/zarvick',
    match_method: 'explicit_session',
    confidence: 1,
    files_json: '["a.txt","logo.bin"]',
    numstat_json:
      '[{"additions":2,"deletions":0,"path":"a.txt"},{"additions":null,"deletions":null,"path":"logo.bin"}]',
    evidence_json: JSON.stringify({
      commit_time_ms: repo.git('show', '-s', '--format=%ct') * 1000,
      github_pr: { id: 'Acme/shop.js#12', system: 'github', url: PR_URL },
    }),
  });

  box.sql(insert('sessions', { source: 'codex', session_id: 's2' }));
  repo.git('checkout', '--detach');
  await zarvick.linkGitCommit(JSON.stringify([repo.dir, 's2', null, box.dbPath, null]));
  assert.deepEqual(box.rows('SELECT session_id, branch FROM session_commit_links ORDER BY id'), [
    ['s1', 'main'],
    ['s2', null],
  ]);
  assert.deepEqual(notes(head), ['zarvick:claude:s1', 'zarvick:codex:s2']);
});

test('a link needs a session of one source and a commit, and writes nothing otherwise', async (t) => {
  const { box, link } = await setUp(t);
  box.sql(insert('sessions', { source: 'claude', session_id: 'twin' }));
  box.sql(insert('history', { source: 'codex', session_id: 'twin', prompt: 'hi', timestamp_ms: 1 }));
  const ambiguous = 'session must exist with exactly one source; sync first or pass source explicitly';
  for (const [options, message] of [
    [{ sessionId: ' ' }, 'sessionId must not be empty'],
    [{ sessionId: 'unknown' }, ambiguous],
    [{ sessionId: 'twin' }, ambiguous],
    [{ source: 'codex' }, 'session not found for requested source; sync or hydrate it first'],
    [{ repo: box.path('missing') }, /^running git rev-parse --show-toplevel: /],
    [{ repo: repository(box, 'empty').dir }, /^git rev-parse --verify HEAD\^\{commit\} failed: fatal: /],
  ]) {
    await assert.rejects(link(options), coded('GIT_LINK_FAILED', message));
  }
  assert.deepEqual(box.sql('SELECT * FROM session_commit_links'), []);

  await link({ sessionId: 'twin', source: 'codex' });
  assert.deepEqual(box.column('SELECT source FROM session_commit_links'), ['codex']);
});

test('a link made again keeps the newer pull request, and a session id with a line break is refused', async (t) => {
  const { box, head, link, notes } = await setUp(t);
  const pullRequests = () => box.column("SELECT evidence_json ->> '$.github_pr.url' FROM session_commit_links");
  await link({ prUrl: PR_URL });
  await link({ prUrl: 'https://github.com/Acme/shop.js/pull/13' });
  await link();
  assert.deepEqual(pullRequests(), ['https://github.com/Acme/shop.js/pull/13']);

  for (const sessionId of ['s\n2', 's\r2']) {
    box.sql(insert('sessions', { source: 'claude', session_id: sessionId }));
    await assert.rejects(link({ sessionId }), coded('GIT_LINK_FAILED', /^sessionId must not hold a line break/));
  }
  assert.deepEqual(notes(head), ['zarvick:claude:s1']);
  assert.deepEqual(box.column('SELECT session_id FROM session_commit_links'), ['s1']);
});

test('malformed options are refused with the code of the function', async (t) => {
  sandbox(t);
  for (const [text, message] of [
    ['{"sessionId":"s"}', 'missing field `repo` at line 1 column 17'],
    ['{"repo":"r","sessionId":"s"}', /^missing field `dbPath`/],
    ['{"sessionId":"a","sessionId":"b"}', /^duplicate field `sessionId`/],
    ['{"repo":1}', /^invalid type/],
    ['["r","s"]', /^invalid length 2, expected struct GitLinkOptions with 5 elements/],
    ['["r","s",null,"d",null,6]', /^trailing characters/],
    ['7', /expected struct GitLinkOptions/],
    ['{"repo":', / at line 1 column /],
  ]) {
    await assert.rejects(zarvick.linkGitCommit(text), coded('GIT_LINK_FAILED', message));
    await assert.rejects(zarvick.installGitHooks(text, 'node', 'module'), coded('GIT_HOOK_FAILED', message));
  }
  assert.throws(() => zarvick.linkGitCommit({}));
  assert.throws(() => zarvick.installGitHooks('{}', 'node'));
});

test('a pull-request URL is checked as a browser would read it', async (t) => {
  const { box, link } = await setUp(t);
  for (const prUrl of [
    'HTTPS://GitHub.COM:443/Acme/shop/pull/7',
    ' https:\\\\git%68ub.com/Acme/x/../shop/./pu\tll/7\n',
    'https://@github.com://Acme/shop/pull/7',
  ]) {
    await link({ prUrl });
    const ids = box.column(`DELETE FROM session_commit_links RETURNING json_extract(evidence_json, '$.github_pr.id')`);
    assert.deepEqual(ids, ['Acme/shop#7'], prUrl);
  }

  const origins = [
    'http://github.com',
    'https://www.github.com',
    'https://github.com:8443',
    'https://me@github.com',
    'https://ｇithub.com',
  ];
  const paths = [
    'a/b/pull/7/',
    'a/b/pull/7/.',
    'a/b/pull/7?',
    'a/b/pull/7#',
    'a/b/pull/07',
    'a/b/pull/0',
    'a/b/pull/+7',
    'a/b/issues/7',
    'a/%62/pull/7',
    'a//pull/7',
    'a/b/pull/18446744073709551616',
  ];
  for (const prUrl of [
    ...origins.map((origin) => `${origin}/a/b/pull/7`),
    ...paths.map((path) => `https://github.com/${path}`),
  ]) {
    await assert.rejects(link({ prUrl }), coded('GIT_LINK_FAILED', NOT_A_PR), prUrl);
  }
  await assert.rejects(
    link({ prUrl: 'github.com/a/b/pull/7' }),
    coded('GIT_LINK_FAILED', 'relative URL without a base'),
  );
});

test('the hook links later commits after the earlier hook, whatever the names hold', async (t) => {
  const sessionId = `-it's "$(touch pwned)"`;
  const { box, repo, install, notes } = await setUp(t, { name: "it's a $(touch pwned) shop", sessionId });
  const hookPath = writeScript(box, `${repo.dir}/.git/hooks/post-commit`, 'echo ran >> earlier.log');

  assert.deepEqual(await install({ prUrl: PR_URL }), { hookPath, prUrl: PR_URL });
  await install({ prUrl: PR_URL });
  const commit = repo.commit({ 'b.txt': 'b\n' });

  assert.deepEqual(box.rows('SELECT session_id, commit_sha, files_json FROM session_commit_links'), [
    [sessionId, commit, '["b.txt"]'],
  ]);
  assert.deepEqual(notes(commit), [`zarvick:claude:${sessionId}`]);
  assert.equal(fs.readFileSync(`${repo.dir}/earlier.log`, 'utf8'), 'ran\n');
  assert.equal(fs.existsSync(`${repo.dir}/pwned`), false);
});

test('the hook keeps the status of the earlier one, and a second foreign hook is left alone', async (t) => {
  const { box, repo, install } = await setUp(t);
  const hookPath = writeScript(box, `${repo.dir}/.git/hooks/post-commit`, 'exit "$1"');
  await install({ prUrl: PR_URL }, 'false');
  const { status, stderr } = spawnSync(hookPath, ['3'], { encoding: 'utf8' });
  assert.deepEqual([status, stderr], [3, 'zarvick: commit linkage failed\n']);

  writeScript(box, hookPath, 'exit 4');
  await assert.rejects(
    install({ prUrl: PR_URL }),
    coded('GIT_HOOK_FAILED', 'hook backup already exists; refusing to overwrite it'),
  );
  assert.equal(spawnSync(hookPath).status, 4);
});

test('the pull request comes from the options, else from git, else from gh', async (t) => {
  const { box, repo, install } = await setUp(t);
  process.env.PATH = `${box.path('bin')}:${process.env.PATH}`;
  writeScript(box, 'bin/gh', 'exit 1');
  assert.equal((await install()).prUrl, null);
  writeScript(box, 'bin/gh', 'echo "https://github.com/a/b/pull/$GH_PROMPT_DISABLED"');
  assert.equal((await install()).prUrl, 'https://github.com/a/b/pull/1');
  repo.git('config', 'zarvick.pr-url', 'https://example.com/a/b/pull/2');
  await assert.rejects(install(), coded('GIT_HOOK_FAILED', NOT_A_PR));
  assert.equal((await install({ prUrl: PR_URL })).prUrl, PR_URL);
});

test('a gh that never answers is given up, with all that it started', { timeout: 60_000 }, async (t) => {
  const { box, install } = await setUp(t);
  process.env.PATH = `${box.path('bin')}:${process.env.PATH}`;
  // The second sleep keeps the output open after gh itself has gone.
  writeScript(box, 'bin/gh', `sleep 600 & echo $! > ${box.path('pids')}\necho $$ >> ${box.path('pids')}\nwait`);
  const started = Date.now();
  assert.equal((await install()).prUrl, null);
  assert.ok(Date.now() - started < 30_000);
  // An orphan that has ended stays a zombie until whoever adopted it collects it.
  const states = fs
    .readFileSync(box.path('pids'), 'utf8')
    .trim()
    .split('\n')
    .map((pid) => (fs.existsSync(`/proc/${pid}/stat`) ? fs.readFileSync(`/proc/${pid}/stat`, 'utf8') : 'gone'));
  assert.deepEqual(
    states.filter((state) => !/^(gone|\d+ \(.*\) Z )/.test(state)),
    [],
  );
});

test('what gh writes is kept only up to a bound', { timeout: 60_000 }, async (t) => {
  const { box, repo } = await setUp(t);
  process.env.PATH = `${box.path('bin')}:${process.env.PATH}`;
  writeScript(box, 'bin/gh', 'head -c 1073741824 /dev/zero');
  const options = JSON.stringify({ repo: repo.dir, sessionId: 's1', dbPath: box.dbPath });
  const { code, stdout, stderr } = await box.spawn(`
    const installed = JSON.parse(await zarvick.installGitHooks(${JSON.stringify(options)}, process.execPath, ${JSON.stringify(HOOK_MODULE)}));
    console.log(installed.prUrl, process.resourceUsage().maxRSS);`).done;
  assert.equal(code, 0, stderr);
  const [prUrl, rssKiB] = stdout.trim().split(' ');
  assert.equal(prUrl, 'null');
  assert.ok(Number(rssKiB) < 512 * 1024, `${rssKiB} KiB`);
});

test("a link runs none of the programs that the repository's configuration names", async (t) => {
  const { box, repo, link } = await setUp(t);
  const ran = box.path('ran');
  const program = writeScript(box, 'bin/configured', `echo "$0" >> ${ran}`);
  // A signed commit, whose signature `show` checks when asked to.
  const tree = repo.git('rev-parse', 'HEAD^{tree}');
  const signature = 'gpgsig -----BEGIN PGP SIGNATURE-----\n \n c2ln\n -----END PGP SIGNATURE-----';
  const commit = `tree ${tree}\nauthor Ada <ada@example.com> 1 +0000\ncommitter Ada <ada@example.com> 1 +0000\n${signature}\n\nSigned\n`;
  const signed = repo.git('hash-object', '-t', 'commit', '-w', box.write('commit', commit));
  repo.git('update-ref', 'refs/heads/main', signed);
  for (const [name, value] of [
    ['core.fsmonitor', program],
    ['log.showSignature', 'true'],
    ['gpg.program', program],
  ]) {
    repo.git('config', name, value);
  }
  // Git left to itself runs both.
  for (const command of [
    ['show', '-s'],
    ['diff-tree', '--root', '-r'],
  ]) {
    repo.git(...command, signed);
    assert.ok(fs.existsSync(ran), command[0]);
    fs.rmSync(ran);
  }

  assert.equal(await link(), signed);
  assert.equal(fs.existsSync(ran), false);
});

test('shared hooks and a missing store are refused', async (t) => {
  const { box, repo, install } = await setUp(t);
  await assert.rejects(install({ dbPath: box.path('missing.db') }), coded('GIT_HOOK_FAILED', /^No such file/));
  repo.git('worktree', 'add', box.path('linked'));
  await assert.rejects(
    install({ repo: box.path('linked'), prUrl: PR_URL }),
    coded('GIT_HOOK_FAILED', /^this is a linked Git worktree/),
  );

  fs.mkdirSync(box.path('shared'));
  fs.symlinkSync(box.path('shared'), `${repo.dir}/outside`);
  for (const hooksPath of [box.path('shared'), '../shared/new', 'outside/new']) {
    repo.git('config', 'core.hooksPath', hooksPath);
    await assert.rejects(
      install({ prUrl: PR_URL }),
      coded('GIT_HOOK_FAILED', /^Git uses an external shared core.hooksPath/),
    );
  }
  assert.deepEqual(fs.readdirSync(box.path('shared')), []);
});

test('links in a checked-in hooks directory are replaced, never written through', async (t) => {
  const { box, repo, install } = await setUp(t);
  repo.git('config', 'core.hooksPath', 'tools/hooks');
  fs.mkdirSync(`${repo.dir}/tools/hooks`, { recursive: true });
  fs.symlinkSync(box.write('empty', ''), `${repo.dir}/tools/hooks/post-commit`);
  fs.symlinkSync(box.write('precious', 'keep'), `${repo.dir}/tools/hooks/zarvick-post-commit.mjs`);

  const { hookPath } = await install({ prUrl: PR_URL }, 'node');

  assert.deepEqual(
    ['empty', 'precious'].map((file) => fs.readFileSync(box.path(file), 'utf8')),
    ['', 'keep'],
  );
  assert.equal(fs.lstatSync(hookPath).mode & 0o777, 0o755);
  assert.equal(
    fs.readFileSync(hookPath, 'utf8'),
    '#!/bin/sh\n# zarvick SDK hook\nprevious_status=0\n' +
      `'node' '${repo.dir}/tools/hooks/zarvick-post-commit.mjs' || echo 'zarvick: commit linkage failed' >&2\n` +
      'exit "$previous_status"\n',
  );
});
