// What the scripts share: running commands, and making sure that the packages they need are there.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = fileURLToPath(new URL('..', import.meta.url));

/** Debian package names, by what they are needed for. */
export const PACKAGES = {
  build: [
    'g++',
    'cmake',
    'ninja-build',
    'libboost-json1.81-dev',
    'libfmt-dev',
    'libutf8proc-dev',
    'libzstd-dev',
    'nettle-dev',
  ],
  test: ['git', 'libgtest-dev', 'sqlite3', 'zstd'],
  lint: ['clang-format'],
  fuzz: ['clang-19', 'libclang-rt-19-dev', 'zstd'],
};

/**
 * Runs a command in the project's root, and ends this process as it did if it fails. What it prints is progress, so
 * both of its outputs go to standard error: a script's standard output is its own, for a program that reads it, such
 * as npm's `--json` after the build of `prepack`. `stdio: 'inherit'` gives the command the script's output instead.
 */
export function run(command, args, options = {}) {
  const { status, error } = spawnSync(command, args, { cwd: ROOT, stdio: ['inherit', 2, 'inherit'], ...options });
  if (error) console.error(`${command}: ${error.message}`);
  if (status !== 0) process.exit(status ?? 1);
}

/** What the command prints, or nothing when it cannot be run. */
export function output(command, args) {
  return spawnSync(command, args, { cwd: ROOT, encoding: 'utf8' }).stdout?.trim() ?? '';
}

/** Installs the packages that are missing. Where it cannot, it says what is needed. */
export function ensurePackages(packages) {
  if (!fs.existsSync('/etc/debian_version')) {
    console.error(`This needs what Debian packages as: ${packages.join(' ')}`);
    return;
  }
  const states = output('dpkg-query', ['-W', '-f', '${Package} ${db:Status-Status}\n', ...packages]).split('\n');
  const missing = packages.filter((name) => !states.includes(`${name} installed`));
  if (missing.length === 0) return;

  const install = ['apt-get', 'install', '-y', '-q', '--no-remove', '--no-install-recommends', ...missing];
  const isRoot = process.getuid() === 0;
  if (!isRoot && output('sudo', ['--version']) === '') {
    console.error(`Some system packages are missing. As root, run:\n  ${install.join(' ')}`);
    process.exit(1);
  }
  console.error(`Installing system packages: ${missing.join(' ')}`);
  for (const command of [['apt-get', 'update', '-q'], install]) {
    const [program, ...args] = [...(isRoot ? [] : ['sudo']), 'env', 'DEBIAN_FRONTEND=noninteractive', ...command];
    run(program, args);
  }
}

export const readIfThere = (file) =>
  fs.existsSync(path.join(ROOT, file)) ? fs.readFileSync(path.join(ROOT, file), 'utf8') : '';

/** Does `work` unless it was last done, to its end, for the same `inputs`. */
export function once(stampFile, inputs, work) {
  if (readIfThere(stampFile) === inputs) return;
  work();
  fs.writeFileSync(path.join(ROOT, stampFile), inputs);
}

export function installDependencies() {
  // No install scripts: the SQLite package is here for its source files alone. A build that npm runs, as `prepack`'s,
  // inherits npm's settings, and `npm pack --dry-run --json` must neither leave the packages uninstalled nor make this
  // install answer in JSON.
  const install = [
    'ci',
    '--include=dev',
    '--ignore-scripts',
    '--no-audit',
    '--no-fund',
    '--loglevel=error',
    '--dry-run=false',
    '--json=false',
  ];
  once('node_modules/.installed-from', readIfThere('package-lock.json'), () => run('npm', install));
}
