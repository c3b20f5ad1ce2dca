// Sets up what is missing and builds build/zarvick.node.
//   --tests      also builds the C++ tests
//   --bench      also builds what the benchmark needs
//   --sanitize   builds both with the sanitizers of ZARVICK_SANITIZERS (address,undefined), in build/sanitize
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { ensurePackages, installDependencies, once, PACKAGES, readIfThere, ROOT, run } from './system.mjs';

const FLAG = { type: 'boolean' };
const { values: flags } = parseArgs({ options: { tests: FLAG, bench: FLAG, sanitize: FLAG } });
const withTests = flags.tests || flags.sanitize;
const directory = flags.sanitize ? 'build/sanitize' : 'build';
const sanitizers = flags.sanitize ? (process.env.ZARVICK_SANITIZERS ?? 'address,undefined') : '';

function configure() {
  const settings = {
    CMAKE_BUILD_TYPE: flags.sanitize ? 'Debug' : 'Release',
    CMAKE_UNITY_BUILD: 'ON',
    ZARVICK_SANITIZERS: sanitizers,
    ZARVICK_WARNINGS_AS_ERRORS: process.env.CI ? 'ON' : 'OFF',
  };
  const args = ['-S', '.', '-B', directory, '-G', 'Ninja', '--log-level=WARNING'];
  args.push(...Object.entries(settings).map(([name, value]) => `-D${name}=${value}`));
  // GoogleTest may have been installed since a build without the tests.
  const lacksTests = withTests && !readIfThere(`${directory}/build.ninja`).includes('core_tests');
  if (lacksTests) fs.rmSync(path.join(ROOT, directory, 'configured-with'), { force: true });
  once(`${directory}/configured-with`, args.join(' '), () => run('cmake', args));
}

function compile() {
  const tests = ['core_tests', 'shim', ...(sanitizers.includes('thread') ? ['tsan_start'] : [])];
  const targets = ['zarvick', ...(withTests ? tests : []), ...(flags.bench ? ['floor', 'shim'] : [])];
  // One compiler for each processor, as long as each has a gigabyte of memory, unless ZARVICK_JOBS says how many.
  const jobs =
    Number(process.env.ZARVICK_JOBS) ||
    Math.max(1, Math.min(os.availableParallelism(), Math.floor(os.totalmem() / 2 ** 30)));
  const isFirstBuild = !fs.existsSync(path.join(ROOT, directory, 'zarvick.node'));
  if (isFirstBuild) console.error('Building zarvick. The first time, this takes a few minutes.');
  run('ninja', [
    '-C',
    directory,
    '-j',
    String(jobs),
    ...(isFirstBuild && process.stderr.isTTY ? [] : ['--quiet']),
    ...targets,
  ]);
}

ensurePackages([...PACKAGES.build, ...(withTests || flags.bench ? PACKAGES.test : [])]);
installDependencies();
configure();
compile();
