// Runs the C++ and JavaScript suites, or the test files given, against the module that `build.mjs --sanitize` built.
import fs from 'node:fs';
import path from 'node:path';

import { output, ROOT, run } from './system.mjs';

const runtime = process.env.ZARVICK_SANITIZERS === 'thread' ? 'libtsan.so' : 'libasan.so';
const everyTest = fs.readdirSync(path.join(ROOT, 'test'), { recursive: true }).filter((file) => file.endsWith('.test.mjs'));
const files = process.argv.length > 2 ? process.argv.slice(2) : everyTest.map((file) => `test/${file}`);

run('build/sanitize/core_tests', ['--gtest_brief=1']);
run(process.execPath, ['--test', '--test-reporter=./test/support/reporter.mjs', ...files], {
  env: {
    ...process.env,
    ZARVICK_TEST_MODULE: path.join(ROOT, 'build/sanitize/zarvick.node'),
    // Node is not instrumented, so the runtime must be loaded before it. Node never frees what it holds at exit.
    LD_PRELOAD: output('c++', [`-print-file-name=${runtime}`]),
    ASAN_OPTIONS: 'detect_leaks=0',
    UBSAN_OPTIONS: 'print_stacktrace=1',
  },
});
