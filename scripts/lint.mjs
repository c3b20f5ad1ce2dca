// Checks the formatting of the C++ code and its layers. With --fix, formats it instead.
import fs from 'node:fs';
import path from 'node:path';

import { ensurePackages, PACKAGES, ROOT, run } from './system.mjs';

const sources = ['bench', 'binding', 'core', 'test']
  .filter((folder) => fs.existsSync(path.join(ROOT, folder)))
  .flatMap((folder) => fs.readdirSync(path.join(ROOT, folder), { recursive: true }).map((file) => path.join(folder, file)))
  .filter((file) => /\.(c|cpp|h)$/.test(file));

ensurePackages(PACKAGES.lint);
run('clang-format', [...(process.argv.includes('--fix') ? ['-i'] : ['--dry-run', '--Werror']), ...sources]);
run(process.execPath, ['scripts/check-layers.mjs']);
