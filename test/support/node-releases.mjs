// Other major releases of Node, to run the package on. The npm registry ships Node itself as a package for each
// platform; each release is fetched once and kept in the build directory.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const KEPT_IN = fileURLToPath(new URL('../../build/node', import.meta.url));

/** The path of the latest `major` release's program. Fetching needs the registry, so call it before a sandbox. */
export function nodeRelease(major) {
  const directory = path.join(KEPT_IN, String(major));
  const program = path.join(directory, 'bin/node');
  if (fs.existsSync(program)) return program;

  fs.mkdirSync(KEPT_IN, { recursive: true });
  const partial = fs.mkdtempSync(`${directory}.partial-`);
  const spec = `node-${process.platform}-${process.arch}@${major}`;
  const pack = ['pack', spec, '--json', '--silent', '--no-update-notifier', '--pack-destination', partial];
  const [{ filename }] = JSON.parse(execFileSync('npm', pack, { encoding: 'utf8' }));
  execFileSync('tar', ['-xzf', path.join(partial, filename), '--strip-components=1', '-C', partial]);
  fs.rmSync(path.join(partial, filename));
  fs.renameSync(partial, directory);
  return program;
}
