// `npm run fuzz [-- <seconds>]` builds core/fuzz with Clang and runs each of its targets for that long.
// Corpora and findings stay in build/fuzz.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { ensurePackages, PACKAGES, ROOT, run } from './system.mjs';

const DIRECTORY = path.join(ROOT, 'build/fuzz');
const seconds = process.argv[2] ?? '180';

ensurePackages(PACKAGES.fuzz);

/** A valid input for each target to start from. */
const FIRST_INPUTS = {
  json: '{"a":[1,-2.5e3,true,null,"é\\n\\ud83d\\ude00"],"b":{}}',
  msgpack: Buffer.from('83a474797065a16101920cc0a178c70305010203', 'hex'),
  zstd: execFileSync('zstd', ['-c'], { input: '{"type":"user"}\n'.repeat(20) }),
  dates: '2024-02-29T23:59:60.125+05:30',
  'git-config': '[includeIf "gitdir:**/a?/*"]\n\tpath = "x\\\n/y" ; why\n[remote.origin]\nurl=a\n',
};

const settings = [
  'CMAKE_UNITY_BUILD=ON',
  'CMAKE_C_COMPILER=clang-19',
  'CMAKE_CXX_COMPILER=clang++-19',
  'ZARVICK_SANITIZERS=address,undefined,fuzzer-no-link',
];
run('cmake', [
  '-S',
  '.',
  '-B',
  DIRECTORY,
  '-G',
  'Ninja',
  '--log-level=WARNING',
  ...settings.map((setting) => `-D${setting}`),
]);
run('ninja', ['-C', DIRECTORY, 'fuzz_readers']);

for (const [target, input] of Object.entries(FIRST_INPUTS)) {
  const corpus = path.join(DIRECTORY, 'corpus', target);
  fs.mkdirSync(corpus, { recursive: true });
  fs.writeFileSync(path.join(corpus, 'first'), input);
  console.log(`Fuzzing ${target} for ${seconds} s`);
  const options = [
    `-max_total_time=${seconds}`,
    '-timeout=20',
    '-verbosity=0',
    '-print_final_stats=1',
    '-print_funcs=0',
  ];
  run('./fuzz_readers', [...options, corpus], { cwd: DIRECTORY, env: { ...process.env, ZARVICK_FUZZ_TARGET: target } });
}
