// What `npm start` runs: the tour of examples/ on this home, or, after `--sample`, on a sample home that it writes
// with its store into a new folder under the system's temporary directory, which it leaves for the user to remove.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { SAMPLE_WORDS, writeSampleHome } from './sample-home.mjs';

const TOUR = fileURLToPath(new URL('../examples/tour.mjs', import.meta.url));
const [first, ...words] = process.argv.slice(2);

if (first === '--sample') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvick-sample-'));
  const home = path.join(folder, 'home');
  writeSampleHome(home);
  console.log(`Wrote a sample home and its store in ${folder}, which you may look into and remove.`);
  // Only the sample is read: no variable of the user's moves a source out of it.
  const env = { PATH: process.env.PATH, HOME: home, ZARVICK_DB: path.join(folder, 'zarvick.db') };
  const args = [TOUR, ...(words.length > 0 ? words : [SAMPLE_WORDS])];
  const { status, error } = spawnSync(process.execPath, args, { env, stdio: 'inherit' });
  if (error) throw error;
  process.exitCode = status ?? 1;
} else {
  await import(TOUR);
}
