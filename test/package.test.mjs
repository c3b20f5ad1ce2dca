// The package as its users meet it: its types, its examples and its tarball.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { seed } from './fixtures/claude.mjs';
import { sandbox } from './support/sandbox.mjs';
import { zarvick } from './support/zarvick.mjs';

const ROOT = fileURLToPath(new URL('..', import.meta.url));

const run = (program, args, cwd = ROOT) => execFileSync(program, args, { cwd, encoding: 'utf8' });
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

test('the tour says when there is nothing, and otherwise lists and finds', (t) => {
  const box = sandbox(t);
  assert.match(example('tour'), /No assistant has left a session/);
  seed(box);
  assert.match(
    example('tour', 'currency'),
    /claude +1\n.*Thanks, now describe it\n.*Matches for "currency"\n.*It prints an amount/s,
  );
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

test("the README's example runs from the tarball, which holds only what users need", (t) => {
  const box = sandbox(t);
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
  const outsideLib = files.map((file) => file.path).filter((file) => !file.startsWith('lib/'));
  assert.deepEqual(outsideLib.sort(), ['README.md', 'build/zarvick.node', 'package.json']);

  fs.mkdirSync(box.path('project/node_modules/zarvick'), { recursive: true });
  run('tar', ['-xzf', box.path(filename), '--strip-components=1'], box.path('project/node_modules/zarvick'));
  const [, snippet] = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8').match(/```js\n(.*?)```/s);
  seed(box);
  assert.match(run(process.execPath, [box.write('project/main.mjs', snippet)]), /Add a price formatter to the shop/);
});
