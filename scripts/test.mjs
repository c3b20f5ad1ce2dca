// Runs the C++ tests, then the JavaScript tests or the files given.
//   --sanitize   uses what `build.mjs --sanitize` built
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs, promisify } from 'node:util';

import { output, ROOT, run } from './system.mjs';

const { values: flags, positionals } = parseArgs({
  options: { sanitize: { type: 'boolean' } },
  allowPositionals: true,
});
const directory = path.join(ROOT, flags.sanitize ? 'build/sanitize' : 'build');

/** Runs them in several processes. Many provoke warnings on purpose, so output is shown only after a failure. */
async function runCoreTests() {
  const shards = Number(process.env.ZARVICK_JOBS) || Math.min(8, os.availableParallelism());
  const runShard = (index) => {
    const env = { ...process.env, GTEST_TOTAL_SHARDS: shards, GTEST_SHARD_INDEX: index };
    return promisify(execFile)(path.join(directory, 'core_tests'), ['--gtest_brief=1'], { env, maxBuffer: 1 << 30 });
  };
  const outcomes = await Promise.allSettled(Array.from({ length: shards }, (_, index) => runShard(index)));
  const failures = outcomes.filter(({ status }) => status === 'rejected');
  for (const { reason } of failures) console.error(reason.message, reason.stdout);
  if (failures.length > 0) process.exit(1);

  const passed = outcomes.map(({ value }) => Number(value.stdout.match(/PASSED +\] (\d+)/)[1]));
  console.log(`core: ${passed.reduce((sum, count) => sum + count)} passed, 0 failed`);
}

/**
 * Node is not instrumented, so the runtime must be loaded before it. ThreadSanitizer's is started at once, for the
 * programs that are not instrumented either, such as the shell that runs a git hook (see test/support/tsan-start.c).
 */
function sanitizerPreload() {
  if (process.env.ZARVICK_SANITIZERS !== 'thread') return output('c++', ['-print-file-name=libasan.so']);
  return [output('c++', ['-print-file-name=libtsan.so']), path.join(directory, 'tsan_start.so')].join(':');
}

function sanitizerVariables() {
  return {
    ZARVICK_TEST_MODULE: path.join(directory, 'zarvick.node'),
    LD_PRELOAD: sanitizerPreload(),
    // Node never frees what it holds at exit.
    ASAN_OPTIONS: 'detect_leaks=0:quarantine_size_mb=32',
    UBSAN_OPTIONS: 'print_stacktrace=1',
    TSAN_OPTIONS: `suppressions=${path.join(ROOT, 'scripts/tsan-suppressions.txt')}`,
    // Everything runs several times slower here, so the random checks take fewer cases.
    ZARVICK_TEST_EFFORT: process.env.ZARVICK_TEST_EFFORT ?? '0.25',
  };
}

function everyTestFile() {
  const files = fs.readdirSync(path.join(ROOT, 'test'), { recursive: true });
  return files.filter((file) => file.endsWith('.test.mjs')).map((file) => `test/${file}`);
}

await runCoreTests();
const files = positionals.length > 0 ? positionals : everyTestFile();
const env = { ...process.env, ...(flags.sanitize && sanitizerVariables()) };
const concurrency = process.env.ZARVICK_JOBS ? [`--test-concurrency=${process.env.ZARVICK_JOBS}`] : [];
const args = ['--test', ...concurrency, '--test-reporter=./test/support/reporter.mjs', ...files];
// The tests' report is what this script answers, on its standard output.
run(process.execPath, args, { env, stdio: 'inherit' });
