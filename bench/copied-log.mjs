// `node bench/copied-log.mjs`: what the calls on a copy of the store's folder cost while the log beside the copied
// store holds the committed frames of a sync, against a copy of the same store whose log is empty. In a copy the note
// beside the store is another file and tells nothing of the log, so the first call on it may look into the log before
// the store reads it as its own; the calls after it, and the syncs, should cost what they cost on the other copy.
//
// The store holds a Claude Code home of sessions of 60 tool calls: ZARVICK_BENCH_SIZE sets its size as the bench's
// Claude Code homes have it, 300 sessions for each unit (2, the default: 600 sessions, a store of about 600 MB; 7:
// 2,100 sessions, about 2.1 GB). Its log holds what a sync stored while another program's read outlived it: the second
// halves of a tenth of the transcripts, which the store lacked until then. The store is made once for each size, with
// the module under test, and kept under build/bench/copied-log (copied-log-<size> for a size other than 2); remove that
// folder to make it again.
//
// Each round copies each side's folder with `cp -a`, writes the copy out to the disk, and times on the copy, each call
// in a process of its own: a catalog read of ten sessions and the one after it in the same process, a read in the next
// process, the copy's first sync (a copy's sync state names the store that was copied, so it reads every transcript
// again), and a sync that finds nothing changed. On a fresh copy it times the first read once the copy's files are
// dropped from the page cache: posix_fadvise's DONTNEED, through `dd iflag=nocache`, needs no privilege, and `fincore`
// tells that they went. On another copy whose log holds frames it times the first read of a process and that of the
// next process in a folder where the note cannot be written, where each process checks the log once. There no file can
// be made or renamed, nor the note written where it is, while the store's files stay writable, as in a folder without
// write permission to its owner beside a note of another owner: `chmod a-w` of the folder and the note for a user other
// than root, whom permissions do not stop, and the immutable attribute (`chattr +i`) of both for root. (The copy whose log is empty is not timed there: SQLite cannot open a store in WAL mode without a log and a
// wal-index beside it, which it cannot make there.) There it also starts four processes together, each of which checks
// the log in its turn. On two more copies whose logs hold frames it times the first call once the whole folder is put
// back over the copy with `rsync -a --delete` (left out where there is no rsync), and once a whole file is renamed
// over the copy's store beside its log. It also times `cat` reading a copy's store, warm and dropped from the page
// cache. Then the `sqlite3` command times `PRAGMA quick_check` and `PRAGMA integrity_check` of a fresh copy's store
// with its log, and `PRAGMA integrity_check` of its file alone opened with `immutable=1`, with the page cache warm.
// ZARVICK_BENCH_ROUNDS sets the rounds (3); ZARVICK_TEST_MODULE names another build to time.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { shimEnvironment } from '../test/support/shim.mjs';
import { committedFrames } from '../test/support/sqlite.mjs';
import { claudeHome, WORK_DIRECTORY } from './corpus.mjs';

const ROUNDS = Number(process.env.ZARVICK_BENCH_ROUNDS ?? 3);
const SIZE = Number(process.env.ZARVICK_BENCH_SIZE ?? 2);
const PROBE = fileURLToPath(new URL('probe.mjs', import.meta.url));
const MODULE = process.env.ZARVICK_TEST_MODULE;
/** How many processes start together in the folder where the note cannot be written. */
const TOGETHER = 4;
const HERE = path.join(WORK_DIRECTORY, SIZE === 2 ? 'copied-log' : `copied-log-${SIZE}`);
const STORE = 'zarvick.db';
/** The store's folder whose log holds the frames, and the same store with its log copied in and gone. */
const HELD = path.join(HERE, 'held');
const PLAIN = path.join(HERE, 'plain');
const COPY = path.join(HERE, 'copy');

const home = claudeHome(SIZE, 'copied-log');
/** While this is in the home, a tenth of its transcripts lack their second halves. */
const TAILS_AWAY = path.join(home, '.tails-away');

const probeEnvironment = (variables) => ({
  PATH: process.env.PATH,
  HOME: home,
  ...(MODULE && { ZARVICK_TEST_MODULE: MODULE }),
  ...variables,
});

function probe(name, store, variables = {}) {
  return JSON.parse(execFileSync(process.execPath, [PROBE, name, store], { env: probeEnvironment(variables) }));
}

/** The same, in a process that runs beside the caller's others. */
async function probeBeside(name, store) {
  const { stdout } = await promisify(execFile)(process.execPath, [PROBE, name, store], { env: probeEnvironment() });
  return JSON.parse(stdout);
}

/** Cuts the second half off every tenth transcript, keeping each file's times, and answers how to put it back. */
function takeTailsAway() {
  const transcripts = fs
    .readdirSync(home, { recursive: true })
    .filter((file) => file.endsWith('.jsonl'))
    .sort()
    .filter((_, index) => index % 10 === 3)
    .map((file) => path.join(home, file));
  fs.writeFileSync(TAILS_AWAY, '');
  const tails = transcripts.map((file) => {
    const bytes = fs.readFileSync(file);
    const { atime, mtime } = fs.statSync(file);
    const cut = bytes.indexOf('\n', bytes.length >> 1) + 1;
    fs.truncateSync(file, cut);
    fs.utimesSync(file, atime, mtime);
    return { file, tail: bytes.subarray(cut), atime, mtime };
  });
  return () => {
    for (const { file, tail, atime, mtime } of tails) {
      fs.appendFileSync(file, tail);
      fs.utimesSync(file, atime, mtime);
    }
    fs.rmSync(TAILS_AWAY);
  };
}

/** A `sqlite3` process that holds a read of the store open until it is killed, as a crash would end it. */
async function heldRead(store) {
  const reader = spawn('sqlite3', ['-bail', store], { stdio: ['pipe', 'pipe', 'inherit'] });
  reader.stdin.write(".output /dev/null\nBEGIN; SELECT count(*) FROM sessions;\n.output\nSELECT 'ready';\n");
  let output = '';
  reader.stdout.on('data', (chunk) => (output += chunk));
  while (!output.includes('ready')) await once(reader.stdout, 'data');
  const exited = once(reader, 'close');
  return async () => {
    reader.kill('SIGKILL');
    await exited;
  };
}

/** Makes both folders: a store synced twice, then synced again across a read that outlives the sync. */
async function prepare() {
  fs.rmSync(HERE, { recursive: true, force: true });
  fs.mkdirSync(HERE, { recursive: true });
  const store = path.join(HELD, STORE);
  const putBack = takeTailsAway();
  probe('sync', store);
  probe('sync', store);
  putBack();
  const kill = await heldRead(store);
  probe('sync', store);
  await kill();
  if (committedFrames(store) === 0) throw new Error('the log holds no committed frame');

  execFileSync('cp', ['-a', HELD, PLAIN]);
  execFileSync('sqlite3', [path.join(PLAIN, STORE), 'PRAGMA wal_checkpoint(TRUNCATE);'], { stdio: 'ignore' });
  if (fs.existsSync(path.join(PLAIN, `${STORE}-wal`))) throw new Error('the plain store kept its log');
  fs.writeFileSync(path.join(HERE, '.complete'), `${MODULE ?? 'the package'}\n`);
}

/** Makes the copy's folder one where no file can be made, replaced or removed, nor the note written, or undoes that. */
function lockCopy(locked) {
  const note = path.join(COPY, `${STORE}.earlier-log`);
  if (process.getuid() === 0) {
    execFileSync('chattr', [locked ? '+i' : '-i', COPY, ...(fs.existsSync(note) ? [note] : [])]);
    return;
  }
  fs.chmodSync(COPY, locked ? 0o555 : 0o755);
  if (fs.existsSync(note)) fs.chmodSync(note, locked ? 0o444 : 0o644);
}

/** A copy of the folder with `cp -a`, written out to the disk, so that the calls share no writeback with it. */
function copied(folder) {
  // A run that ended while the copy's folder was locked leaves it so.
  if (fs.existsSync(COPY)) lockCopy(false);
  fs.rmSync(COPY, { recursive: true, force: true });
  execFileSync('cp', ['-a', folder, COPY]);
  for (const name of fs.readdirSync(COPY)) {
    const descriptor = fs.openSync(path.join(COPY, name), 'r');
    fs.fsyncSync(descriptor);
    fs.closeSync(descriptor);
  }
  return path.join(COPY, STORE);
}

/** The calls on a fresh copy of the folder, each in a process of its own. */
function callsOnCopy(folder) {
  const store = copied(folder);
  const first = probe('catalogCalls', store);
  const later = probe('catalogCalls', store);
  const resync = probe('sync', store);
  probe('sync', store);
  const opened = path.join(HERE, 'opened');
  fs.writeFileSync(opened, '');
  probe('sync', store, shimEnvironment({ logOpensTo: opened }));
  if (fs.readFileSync(opened, 'utf8').includes('.jsonl'))
    throw new Error('a sync with nothing to do opened a transcript');
  const unchanged = probe('sync', store);
  return {
    'first call': first.ms,
    'second call, same process': first.secondMs,
    'first call of the next process': later.ms,
    "the copy's first sync": resync.ms,
    'sync, nothing changed': unchanged.ms,
  };
}

/** Drops the copy's files from the page cache, which takes no privilege, and makes sure that they went. */
function dropCopyFromCache() {
  for (const name of fs.readdirSync(COPY)) {
    const file = path.join(COPY, name);
    execFileSync('dd', [`if=${file}`, 'iflag=nocache', 'count=0', 'status=none']);
    const resident = Number(execFileSync('fincore', ['--bytes', '--noheadings', '--output', 'RES', file]));
    if (resident > 0) throw new Error(`${resident} bytes of ${file} stayed in the page cache`);
  }
}

function coldCallOnCopy(folder) {
  const store = copied(folder);
  dropCopyFromCache();
  return { 'first call, the copy dropped from the page cache': probe('catalogCalls', store).ms };
}

/** Runs `calls` while the copy's folder is one where the note cannot be written, and makes sure that it was not. */
async function inUnwritableCopy(calls) {
  const store = path.join(COPY, STORE);
  const note = `${store}.earlier-log`;
  const noted = fs.readFileSync(note);
  lockCopy(true);
  try {
    const trial = path.join(COPY, 'written');
    try {
      fs.writeFileSync(trial, '');
    } catch (error) {
      if (error.code !== 'EACCES' && error.code !== 'EPERM') throw error;
    }
    if (fs.existsSync(trial)) throw new Error("a file could be made in the copy's locked folder");
    const times = await calls(store);
    if (!fs.readFileSync(note).equals(noted)) throw new Error('the note was written in a locked folder');
    return times;
  } finally {
    lockCopy(false);
  }
}

/** The first calls of two processes on a fresh copy in a folder where the note cannot be written. */
function callsOnUnwritableCopy(folder) {
  copied(folder);
  return inUnwritableCopy((store) => {
    const first = probe('catalogCalls', store);
    const next = probe('catalogCalls', store);
    return {
      'first call, in a folder where the note cannot be written': first.ms,
      'first call of the next process, in that folder': next.ms,
    };
  });
}

/** The first calls of processes that start together there: each checks the log in turn, once the one before has. */
function callsTogetherOnUnwritableCopy(folder) {
  copied(folder);
  return inUnwritableCopy(async (store) => {
    const calls = await Promise.all(Array.from({ length: TOGETHER }, () => probeBeside('catalogCalls', store)));
    const times = calls.map(({ ms }) => ms).sort((a, b) => a - b);
    return {
      [`first call of the first of ${TOGETHER} processes started together there`]: times[0],
      [`first call of the last of them`]: times.at(-1),
    };
  });
}

/** `rsync -a`, if it is there, else absent. */
function rsync(...operands) {
  try {
    execFileSync('rsync', ['-a', ...operands]);
    return true;
  } catch (error) {
    if (error.code === 'ENOENT') return false;
    throw error;
  }
}

/**
 * A backup of the whole folder put back over it with rsync: the copy's first call writes the note, the backup is taken,
 * the store's file and log are then touched as a later sync would change them, and rsync puts the backup's file and
 * log back by renaming each in, while it passes over the note, which is unchanged. The note names the file that went,
 * and the first call judges the log that came with the file, as on a copy.
 */
function firstCallAfterRsync(folder) {
  const store = copied(folder);
  probe('catalogCalls', store);
  const backup = path.join(HERE, 'backup');
  fs.rmSync(backup, { recursive: true, force: true });
  execFileSync('cp', ['-a', COPY, backup]);
  execFileSync('touch', ['-d', '+1 minute', store, `${store}-wal`]);
  const putBack = rsync('--delete', `${backup}/`, `${COPY}/`);
  fs.rmSync(backup, { recursive: true, force: true });
  if (!putBack) return {};
  return { 'first call, the whole folder put back over it with rsync': probe('catalogCalls', store).ms };
}

/**
 * A whole file renamed over the path beside the log that the note names: the first call checks the file alone before
 * the log goes, since it goes only where the file can do without it.
 */
function firstCallAfterRenameOver(folder) {
  const store = copied(folder);
  probe('catalogCalls', store);
  const whole = path.join(HERE, 'whole.db');
  execFileSync('cp', [path.join(PLAIN, STORE), whole]);
  fs.renameSync(whole, store);
  const first = probe('catalogCalls', store);
  if (fs.existsSync(`${store}-wal`) && fs.statSync(`${store}-wal`).size > 0) throw new Error('the log stayed');
  return { 'first call, a whole file renamed over the path beside its log': first.ms };
}

/** `cat` reading the store of a fresh copy whose log holds frames, warm and once the copy is dropped from the cache. */
function sequentialReads() {
  const store = copied(HELD);
  const read = () => {
    const start = performance.now();
    execFileSync('cat', [store], { stdio: 'ignore' });
    return performance.now() - start;
  };
  read();
  const warm = read();
  dropCopyFromCache();
  return { warm, 'dropped from the page cache': read() };
}

/** The `sqlite3` command's own times of each statement, in milliseconds. */
function sqliteTimes(file, statements, flags = []) {
  const script = `.timer on\n${statements.map((statement) => `${statement}\n`).join('')}`;
  const output = execFileSync('sqlite3', ['-bail', ...flags, file], { input: script, encoding: 'utf8' });
  const results = output.split('\n').filter((line) => line !== '' && !line.startsWith('Run Time:'));
  const times = [...output.matchAll(/^Run Time: real ([\d.]+)/gm)].map(([, seconds]) => Number(seconds) * 1000);
  return { results, times };
}

function checksOfCopy() {
  const store = copied(HELD);
  // The file alone first: a read-only connection takes nothing of the log into it, and removes no log.
  const alone = sqliteTimes(`file:${store}?immutable=1`, ['PRAGMA integrity_check;']);
  const pair = sqliteTimes(
    store,
    ['SELECT count(*) FROM sqlite_master;', 'PRAGMA quick_check;', 'PRAGMA integrity_check;'],
    ['-readonly'],
  );
  const answers = [...pair.results.slice(1), ...alone.results];
  if (answers.some((answer) => answer !== 'ok')) throw new Error(`a check failed: ${answers.join(', ')}`);
  return {
    'quick_check, file with its log': pair.times[1],
    'integrity_check, file with its log': pair.times[2],
    'integrity_check, file alone (immutable=1)': alone.times[0],
  };
}

const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];
const shown = (values = []) =>
  values.length === 0
    ? 'not timed'
    : `${median(values).toFixed(1)} ms (${Math.min(...values).toFixed(1)} to ${Math.max(...values).toFixed(1)})`;

if (fs.existsSync(TAILS_AWAY)) {
  // A run ended while the transcripts lacked their tails: the home is made again, and so is the store.
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(HERE, { recursive: true, force: true });
  claudeHome(SIZE, 'copied-log');
}
if (!fs.existsSync(path.join(HERE, '.complete'))) {
  console.error('Making the store whose log holds a sync');
  await prepare();
}

const held = path.join(HELD, STORE);
// The file alone, which opens neither the log nor the wal-index of the folder that every round copies.
const sessions = execFileSync('sqlite3', [`file:${held}?immutable=1`, 'SELECT count(*) FROM sessions;'], {
  encoding: 'utf8',
});
const megabytes = (file, digits) => (fs.statSync(file).size / 1e6).toFixed(digits);
const maker = fs.readFileSync(path.join(HERE, '.complete'), 'utf8').trim();
console.log(
  `store ${megabytes(held, 0)} MB, log ${megabytes(`${held}-wal`, 1)} MB (${committedFrames(held)} committed ` +
    `frames), ${sessions.trim()} sessions; made with ${maker}`,
);

const samples = { held: {}, plain: {}, checks: {}, reads: {} };
const add = (into, times) => Object.entries(times).forEach(([name, ms]) => (into[name] ??= []).push(ms));
for (let round = 0; round < ROUNDS; round++) {
  for (const [side, folder] of [
    ['held', HELD],
    ['plain', PLAIN],
  ]) {
    add(samples[side], callsOnCopy(folder));
    add(samples[side], coldCallOnCopy(folder));
  }
  // Without a log or a wal-index beside it, which SQLite cannot make there, a store in WAL mode cannot be opened.
  add(samples.held, await callsOnUnwritableCopy(HELD));
  add(samples.held, await callsTogetherOnUnwritableCopy(HELD));
  add(samples.held, firstCallAfterRsync(HELD));
  add(samples.held, firstCallAfterRenameOver(HELD));
  add(samples.checks, checksOfCopy());
  add(samples.reads, sequentialReads());
}
fs.rmSync(COPY, { recursive: true, force: true });

console.log(`\nmedian (least to most) of ${ROUNDS} rounds\n`);
console.log('| call | copy whose log holds frames | copy whose log is empty |\n|---|---|---|');
for (const name of Object.keys(samples.held)) {
  console.log(`| ${name} | ${shown(samples.held[name])} | ${shown(samples.plain[name])} |`);
}
console.log(`\n| \`cat\` of a copy's store (${megabytes(held, 0)} MB) | time |\n|---|---|`);
for (const [name, values] of Object.entries(samples.reads)) console.log(`| ${name} | ${shown(values)} |`);
console.log('\n| sqlite3 (its own SQLite) on a copy whose log holds frames | time |\n|---|---|');
for (const [name, values] of Object.entries(samples.checks)) console.log(`| ${name} | ${shown(values)} |`);
