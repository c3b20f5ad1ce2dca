// Runs the C++ tests, then the JavaScript tests or the files given.
//   --sanitize   uses what `build.mjs --sanitize` built
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { output, ROOT, run } from './system.mjs';

const { values: flags, positionals } = parseArgs({
  options: { sanitize: { type: 'boolean' } },
  allowPositionals: true,
});
const directory = path.join(ROOT, flags.sanitize ? 'build/sanitize' : 'build');

/** Many tests provoke the library's warnings on purpose, so standard error is shown only after a failure. */
function runCoreTests() {
  const options = { cwd: ROOT, stdio: ['ignore', 'inherit', 'pipe'], maxBuffer: 1 << 30 };
  const { status, stderr } = spawnSync(path.join(directory, 'core_tests'), ['--gtest_brief=1'], options);
  if (status === 0) return;
  console.error(String(stderr));
  process.exit(status ?? 1);
}

function sanitizerVariables() {
  const runtime = process.env.ZARVICK_SANITIZERS === 'thread' ? 'libtsan.so' : 'libasan.so';
  return {
    ZARVICK_TEST_MODULE: path.join(directory, 'zarvick.node'),
    // Node is not instrumented, so the runtime must be loaded before it. Node never frees what it holds at exit.
    LD_PRELOAD: output('c++', [`-print-file-name=${runtime}`]),
    ASAN_OPTIONS: 'detect_leaks=0',
    UBSAN_OPTIONS: 'print_stacktrace=1',
  };
}

function everyTestFile() {
  const files = fs.readdirSync(path.join(ROOT, 'test'), { recursive: true });
  return files.filter((file) => file.endsWith('.test.mjs')).map((file) => `test/${file}`);
}

runCoreTests();
const files = positionals.length > 0 ? positionals : everyTestFile();
const env = { ...process.env, ...(flags.sanitize && sanitizerVariables()) };
run(process.execPath, ['--test', '--test-reporter=./test/support/reporter.mjs', ...files], { env });
