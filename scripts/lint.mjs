// Checks the formatting of the code, and the layers of the C++. With --fix, formats it instead.
import fs from 'node:fs';
import path from 'node:path';

import { ensurePackages, installDependencies, PACKAGES, ROOT, run } from './system.mjs';

const sources = ['bench', 'binding', 'core', 'test']
  .filter((folder) => fs.existsSync(path.join(ROOT, folder)))
  .flatMap((folder) =>
    fs.readdirSync(path.join(ROOT, folder), { recursive: true }).map((file) => path.join(folder, file)),
  )
  .filter((file) => /\.(c|cpp|h)$/.test(file));

const fix = process.argv.includes('--fix');

ensurePackages(PACKAGES.lint);
installDependencies();
run('clang-format', [...(fix ? ['-i'] : ['--dry-run', '--Werror']), ...sources]);
run('node_modules/.bin/prettier', [fix ? '--write' : '--check', '--log-level=warn', '**/*.{js,mjs,ts,mts}']);
run(process.execPath, ['scripts/check-layers.mjs']);
