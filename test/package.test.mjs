// The package as its users meet it: its types, its examples and its tarball.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { seed, transcript, usage } from './fixtures/claude.mjs';
import { rollout } from './fixtures/codex.mjs';
import * as pi from './fixtures/pi.mjs';
import { nodeRelease } from './support/node-releases.mjs';
import { sandbox } from './support/sandbox.mjs';
import { sqlite } from './support/sqlite.mjs';
import { zarvick } from './support/zarvick.mjs';
import { zstdFrame } from './support/zstd.mjs';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const PACKED = path.join(ROOT, 'build/zarvick.node');
// The package promises Node 20 and later. Releases other than this one are fetched before any test moves the home.
const THIS_MAJOR = Number(process.versions.node.split('.')[0]);
const NODES = [20, 22, 24].map((major) => (major === THIS_MAJOR ? process.execPath : nodeRelease(major)));

/**
 * The packed module is the plain one, also when the tests run under a sanitizer, and runs without its runtime:
 * ThreadSanitizer would see the plain module's locks but not its atomic counts, and report the orders that they make.
 */
function plainEnvironment() {
  const { LD_PRELOAD, ...env } = process.env;
  return env;
}

const run = (program, args, cwd = ROOT) =>
  execFileSync(program, args, { cwd, env: plainEnvironment(), encoding: 'utf8' });
const example = (name, ...args) => run(process.execPath, [`examples/${name}.mjs`, ...args]);

test('the types declare every function, without `any`, and serve a strict program', () => {
  const types = fs.readFileSync(path.join(ROOT, 'lib/index.d.ts'), 'utf8').replace(/\/\*.*?\*\//gs, '');
  const declared = [...types.matchAll(/^export function (\w+)/gm)].map(([, name]) => name);
  assert.deepEqual(declared.sort(), Object.keys(zarvick).sort());
  assert.doesNotMatch(types, /\bany\b/);

  const options = [
    '--noEmit',
    '--strict',
    '--module',
    'node16',
    '--target',
    'es2022',
    '--lib',
    'es2022',
    'test/types/usage.mts',
  ];
  const { status, stdout } = spawnSync(process.execPath, ['node_modules/typescript/bin/tsc', ...options], {
    cwd: ROOT,
    encoding: 'utf8',
  });
  assert.equal(status, 0, stdout);
});

test('the tour says when there is nothing, when nothing could be read, and otherwise lists and finds', (t) => {
  const box = sandbox(t);
  const sampleForm = 'To see the tour on a sample home instead: npm start -- --sample\n';
  assert.ok(example('tour').endsWith(`\nNo assistant has left a session in this home directory yet.\n${sampleForm}`));
  pi.writeSession(box, 'unknown-version', pi.header('pi-future', { version: 99 }), pi.conversation());
  assert.ok(
    example('tour').endsWith(`\nNothing in this home directory could be read: the reasons are above.\n${sampleForm}`),
  );
  seed(box);
  assert.match(
    example('tour', 'currency'),
    /claude +1\n.*Thanks, now describe it\n.*Matches for "currency", times in UTC\n.*It prints an amount/s,
  );
});

/** The entries under a heading of the tour's output, each as its words, up to the blank line that ends them. */
const entriesUnder = (output, heading) =>
  output
    .split(`\n${heading}\n`)[1]
    .split('\n\n')[0]
    .trim()
    .split('\n')
    .map((line) => line.trim().split(/ +/));

test('the sample tour writes its home and store into new folders of the temporary directory, and nothing else', async (t) => {
  const [home, temporary] = ['home-', 'tmp-'].map((prefix) => fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  t.after(() => [home, temporary].forEach((folder) => fs.rmSync(folder, { recursive: true, force: true })));
  const status = () => run('git', ['status', '--porcelain']);
  const checkout = status();
  // A variable that would move a source out of the sample has no say in it.
  const env = { PATH: process.env.PATH, HOME: home, TMPDIR: temporary, CLAUDE_CONFIG_DIR: path.join(home, 'moved') };
  const start = (...args) =>
    execFileSync(process.execPath, ['scripts/start.mjs', ...args], { cwd: ROOT, env, encoding: 'utf8' });

  for (const [words, heading, matched] of [
    [[], 'formatter', ['claude', 'codex', 'cursor', 'pi']],
    [['README'], 'README', ['cursor']],
  ]) {
    const output = start('--sample', ...words);
    const [, folder] = output.match(
      /^Wrote a sample home and its store in (\S+), which you may look into and remove\./,
    );
    assert.equal(path.dirname(folder), temporary);
    assert.match(output, new RegExp(`^Synced ${folder}/zarvick\\.db$`, 'm'));
    assert.deepEqual(
      entriesUnder(output, 'Sessions'),
      ['claude', 'codex', 'cursor', 'pi'].map((source) => [source, '1']),
    );
    const sources = entriesUnder(output, `Matches for "${heading}", times in UTC`).map(([, , source]) => source);
    assert.deepEqual([...new Set(sources)].sort(), matched);
    const [{ subagents, calls }] = sqlite(
      path.join(folder, 'zarvick.db'),
      "SELECT (SELECT group_concat(source || ' ' || relationship) FROM session_relationships) AS subagents, (SELECT count(DISTINCT source) FROM tool_calls) AS calls",
    );
    assert.deepEqual([subagents, calls], ['claude delegated', 4]);
    // Every assistant of the sample worked in the café's folder, and each source's reader finds it there.
    const dbPath = path.join(folder, 'zarvick.db');
    const { total, byProject } = await zarvick.stats({ dbPath });
    assert.deepEqual(byProject, [{ project: '/home/you/cafe', count: total }]);
    const catalog = await zarvick.listSessionCatalog({ dbPath, limit: 1000 });
    assert.deepEqual(
      catalog.map(({ source, projectKey }) => [source, projectKey]).sort(),
      ['claude', 'codex', 'cursor', 'pi'].map((source) => [source, '/home/you/cafe']),
    );
  }
  assert.deepEqual([fs.readdirSync(home), fs.readdirSync(temporary).length, status()], [[], 2, checkout]);

  assert.ok(start().endsWith('\nTo see the tour on a sample home instead: npm start -- --sample\n'));
});

test("the build says what it does on standard error alone, so that npm's JSON after the build of prepack parses", (t) => {
  // The build's scripts, on a project of one empty target, whose set-up is done but for the configuration.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'build-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  for (const script of ['build.mjs', 'system.mjs']) {
    fs.cpSync(path.join(ROOT, 'scripts', script), path.join(root, 'scripts', script));
  }
  fs.writeFileSync(
    path.join(root, 'CMakeLists.txt'),
    'cmake_minimum_required(VERSION 3.20)\nproject(empty NONE)\nadd_custom_target(zarvick)\n' +
      'set(read ${CMAKE_UNITY_BUILD} ${ZARVICK_SANITIZERS} ${ZARVICK_WARNINGS_AS_ERRORS})\n',
  );
  fs.writeFileSync(path.join(root, 'package-lock.json'), '{}');
  fs.mkdirSync(path.join(root, 'node_modules'));
  fs.writeFileSync(path.join(root, 'node_modules/.installed-from'), '{}');

  // The first build configures the project and the second finds it configured; cmake and ninja print on stdout.
  for (const printed of [/^-- Build files have been written to: /m, /^ninja: no work to do\.$/m]) {
    const { status, stdout, stderr } = spawnSync(process.execPath, ['scripts/build.mjs'], {
      cwd: root,
      env: plainEnvironment(),
      encoding: 'utf8',
    });
    assert.equal(status, 0, stderr);
    assert.equal(stdout, '');
    assert.match(stderr, printed);
  }
});

test('the other examples do what they say', (t) => {
  const box = sandbox(t);
  seed(box);
  assert.match(example('follow-changes'), /^upsert session claude claude-seed$/m);
  assert.equal(example('follow-changes'), '');

  const exported = example('export-prompts')
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line).prompt);
  assert.deepEqual(exported, ['Add a price formatter to the shop', 'Thanks, now describe it']);

  run('git', ['init', '-q', box.path('shop')]);
  example('link-commits', box.path('shop'));
  run(
    'git',
    ['-c', 'user.name=A', '-c', 'user.email=a@example.com', 'commit', '-qm', 'First', '--allow-empty'],
    box.path('shop'),
  );
  assert.deepEqual(box.column('SELECT session_id FROM session_commit_links'), ['claude-seed']);
});

/** The shared libraries that a module may need on any Linux: the C library with its loader, and the C++ runtime. */
const RUNTIMES = /^(libc\.so\.6|libm\.so\.6|ld-linux-[\w-]+\.so\.\d|libgcc_s\.so\.1|libstdc\+\+\.so\.6)$/;

test('the packed module needs only the C and C++ runtimes, and the glibc and libgcc_s that the README and the loader name', () => {
  const needed = [...run('readelf', ['-d', PACKED]).matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)].map(
    ([, library]) => library,
  );
  assert.ok(needed.includes('libc.so.6'), needed.join(' '));
  assert.deepEqual(
    needed.filter((library) => !RUNTIMES.test(library)),
    [],
  );

  const versions = [...run('objdump', ['-T', PACKED]).matchAll(/\bGLIBC_(\d+)\.(\d+)/g)].map(([, major, minor]) => [
    Number(major),
    Number(minor),
  ]);
  const [major, minor] = versions.sort(([a, b], [c, d]) => a - c || b - d).at(-1);
  for (const file of ['README.md', 'lib/index.js']) {
    assert.match(
      fs.readFileSync(path.join(ROOT, file), 'utf8'),
      new RegExp(`glibc ${major}\\.${minor} or later`),
      file,
    );
    if (needed.includes('libgcc_s.so.1'))
      assert.match(fs.readFileSync(path.join(ROOT, file), 'utf8'), /libgcc_s/, file);
  }
});

/** Packs the module and installs the tarball in an empty project in the home, which it answers with the files packed. */
function installTarball(box) {
  const [{ filename, files }] = JSON.parse(
    run('npm', [
      'pack',
      '--json',
      '--ignore-scripts',
      '--offline',
      '--no-update-notifier',
      '--pack-destination',
      box.home,
    ]),
  );
  const project = box.path('project');
  box.write('project/package.json', { name: 'project', version: '1.0.0', private: true });
  const install = ['install', '--offline', '--no-audit', '--no-fund', '--no-update-notifier', box.path(filename)];
  run('npm', install, project);
  return { project, packed: files.map((file) => file.path) };
}

/** The relative links of a Markdown text, without their fragments. */
const linksOf = (text) => [...text.matchAll(/\]\(([^)#:]+)(#[^)]*)?\)/g)].map(([, link]) => link);

test("the README's example runs from the tarball, installed in an empty project, on each Node", (t) => {
  const box = sandbox(t);
  const { project, packed } = installTarball(box);
  // What the documents link to is in the package too.
  for (const document of packed.filter((file) => file.endsWith('.md'))) {
    const text = fs.readFileSync(path.join(ROOT, document), 'utf8');
    for (const link of linksOf(text)) {
      const target = path.normalize(path.join(path.dirname(document), link));
      assert.ok(packed.includes(target), `${document} links to ${link}, which is not packed`);
    }
  }
  assert.ok(packed.includes('docs/api.md') && packed.includes('examples/tour.mjs'), packed.join(' '));

  const [, snippet] = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8').match(/```js\n(.*?)```/s);
  const main = box.write('project/main.mjs', snippet);

  const session = rollout('codex-seed').user('Add a price formatter to the shop').assistant('Done.');
  box.write(`${session.file}.zst`, zstdFrame(session.text));
  for (const node of NODES) {
    const output = execFileSync(node, [main], { cwd: project, env: plainEnvironment(), encoding: 'utf8' });
    assert.match(output, /^codex Add a price formatter to the shop/m, node);
    fs.rmSync(box.dbPath);
  }
});

/** The programs of examples/ that use only what the README and docs/api.md say, with what they print for the home. */
const PROGRAMS = [
  ['last-week', [], ['claude recent: 1 tool calls, 1135 tokens: Add a price formatter']],
  [
    'word-search',
    ['formatter'],
    ['claude recent user: Add a price formatter', 'claude old user: An old question about the formatter'],
  ],
  [
    'usage-by-model',
    [],
    [
      'claude-old: 1 requests, 10 input, 0 read from cache, 5 output',
      'claude-sonnet-4-5: 2 requests, 110 input, 1000 read from cache, 25 output',
    ],
  ],
];

test('the programs of the examples and the docs run from the tarball as ESM and CommonJS, and pass strict TypeScript', (t) => {
  const box = sandbox(t);
  const { project } = installTarball(box);
  transcript('recent', { startMs: Date.now() - 60 * 60 * 1000 })
    .user('Add a price formatter')
    .tool('toolu-1', 'Bash', { command: 'ls' })
    .assistant('Done.', { usage: usage(100, 20, 1000) })
    .write(box);
  transcript('old')
    .user('An old question about the formatter')
    .assistant('An old answer.', { model: 'claude-old' })
    .write(box);

  const env = plainEnvironment();
  const typed = [];
  for (const [name, args, expected] of PROGRAMS) {
    const text = fs.readFileSync(path.join(ROOT, 'examples', `${name}.mjs`), 'utf8');
    const [imports, names] = text.match(/^import \{ (.*) \} from 'zarvick';$/m);
    const required = `const { ${names} } = require('zarvick');\n(async () => {`;
    box.write(`project/${name}.mjs`, text);
    box.write(`project/${name}.cjs`, `${text.replace(imports, required)}})();\n`);
    for (const file of [`${name}.mjs`, `${name}.cjs`]) {
      const output = execFileSync(process.execPath, [file, ...args], { cwd: project, env, encoding: 'utf8' });
      assert.deepEqual(output.trim().split('\n'), expected, file);
    }
    typed.push(box.write(`project/${name}.mts`, text));
  }
  // The snippets of the README and of the API's page, too.
  const snippets = ['README.md', 'docs/api.md'].flatMap((document) =>
    [...fs.readFileSync(path.join(ROOT, document), 'utf8').matchAll(/```js\n(.*?)```/gs)].map(([, code]) => code),
  );
  snippets.forEach((code, index) => typed.push(box.write(`project/snippet-${index}.mts`, code)));
  // Node's own names, which a program may use without a package of their types.
  typed.push(box.write('project/node.d.ts', 'declare const process: { argv: string[] };\n'));

  const options = ['--noEmit', '--strict', '--exactOptionalPropertyTypes', '--module', 'node16', '--target', 'es2022'];
  const tsc = path.join(ROOT, 'node_modules/typescript/bin/tsc');
  const { status, stdout } = spawnSync(process.execPath, [tsc, ...options, '--lib', 'es2022,dom', ...typed], {
    cwd: project,
    encoding: 'utf8',
  });
  assert.equal(status, 0, stdout);
});
