// `npm run bench [-- <words of a measure>[|<words of another>…]]`. Times are noisy, so each figure is a ratio of two
// medians whose samples were taken in turns. docs/performance.md explains the measures.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { shimEnvironment } from '../test/support/shim.mjs';
import {
  claudeHome,
  firstTranscript,
  manyFilesHome,
  mixedHome,
  oneSessionHome,
  promptLine,
  sharedPromptTimeHome,
  tinySessionsHome,
  withTenthDatedAhead,
  withPipeAmongPiTranscripts,
  WORK_DIRECTORY,
} from './corpus.mjs';

const ROUNDS = Number(process.env.ZARVICK_BENCH_ROUNDS ?? 3);
/** The largest home: 16 is about 2.5 GB of mixed transcripts, and 4,800 Claude Code sessions. */
const LARGEST = Number(process.env.ZARVICK_BENCH_LARGEST ?? 16);
const SIZES = [...new Set([1, 4, LARGEST])];
const PROBE = fileURLToPath(new URL('probe.mjs', import.meta.url));
const FLOOR = fileURLToPath(new URL('../build/floor', import.meta.url));

const storeOf = (home) => path.join(`${home}.store`, 'zarvick.db');

function emptyStore(home) {
  fs.rmSync(path.dirname(storeOf(home)), { recursive: true, force: true });
  return storeOf(home);
}

function probe(name, home, variables = {}, store = storeOf(home)) {
  // ZARVICK_TEST_MODULE names another build of the module to time.
  const module = process.env.ZARVICK_TEST_MODULE ? { ZARVICK_TEST_MODULE: process.env.ZARVICK_TEST_MODULE } : {};
  const env = { PATH: process.env.PATH, HOME: home, ...module, ...variables };
  return JSON.parse(execFileSync(process.execPath, [PROBE, name, store], { env }));
}

/** The probes that search for a common text, and the text. */
const COMMON_TEXT_READS = {
  twoWords: 'two common words',
  phrase: 'a phrase of two common words',
  prefix: 'a prefix of a common word',
};

const syncedHomes = new Set();
const settledHomes = new Set();

/** The largest peak memory of any first sync of each home in this run, so that peaks need no syncs of their own. */
const peaks = new Map();

function firstSync(home, name = 'sync') {
  emptyStore(home);
  syncedHomes.add(home);
  settledHomes.delete(home);
  const result = probe(name, home);
  if (result.peakMiB !== undefined) peaks.set(home, Math.max(peaks.get(home) ?? 0, result.peakMiB));
  return result;
}

/** A home after its first sync and the one after that, which notes the files that have settled. */
function synced(home) {
  if (!syncedHomes.has(home)) firstSync(home);
  if (!settledHomes.has(home)) probe('sync', home);
  settledHomes.add(home);
  return home;
}

const floor = (home) => ({ ms: Number(execFileSync(FLOOR, [storeOf(synced(home)), emptyStore(`${home}-floor`)])) });

function find(home) {
  const start = performance.now();
  execFileSync('find', [home, '-type', 'f', '-printf', '%s %T@\\n'], { stdio: 'ignore' });
  return { ms: performance.now() - start };
}

function unchangedSync(home) {
  const log = path.join(WORK_DIRECTORY, 'opened');
  fs.writeFileSync(log, '');
  probe('sync', synced(home), shimEnvironment({ logOpensTo: log }));
  if (fs.readFileSync(log, 'utf8').includes('.jsonl')) throw new Error('a sync with nothing to do opened a transcript');
  return probe('sync', home);
}

/**
 * Syncs that find nothing changed in a home where Pi's listing fails: into a store where it failed from the first sync
 * on, over into one where it began to fail after two clean syncs. Each store is of its own, beside the home's.
 */
function unchangedSyncsWithPiFailing(home) {
  return withPipeAmongPiTranscripts(home, (place, remove) => {
    const [fromTheStart, later] = ['first', 'later'].map((when) => emptyStore(`${home}-pipe-${when}`));
    place();
    probe('sync', home, {}, fromTheStart);
    probe('sync', home, {}, fromTheStart);
    remove();
    probe('sync', home, {}, later);
    probe('sync', home, {}, later);
    place();
    probe('sync', home, {}, later);
    return ratio(
      () => probe('sync', home, {}, fromTheStart),
      () => probe('sync', home, {}, later),
    );
  });
}

function syncAfterAppend(home) {
  const transcript = firstTranscript(synced(home));
  const { size } = fs.statSync(transcript);
  fs.appendFileSync(transcript, promptLine('one more line'));
  try {
    return probe('sync', home);
  } finally {
    fs.truncateSync(transcript, size);
    probe('sync', home);
  }
}

const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];

/** The ratio of the sides' median times; `noun` names what their samples counted, shown beside the times. */
function ratio(over, under, noun) {
  const rounds = Array.from({ length: ROUNDS }, () => [over(), under()]);
  const [a, b] = [0, 1].map((side) => median(rounds.map((round) => round[side].ms)));
  const counts = noun ? ` (${rounds[0].map(({ count }) => count.toLocaleString('en-US')).join(' ÷ ')} ${noun})` : '';
  return { value: a / b, detail: `${a.toFixed(1)} ms ÷ ${b.toFixed(1)} ms${counts}` };
}

/** Sizes of the Claude Code homes that show how a sync with nothing to do and some reads grow, with their sessions. */
const CLAUDE_SIZES = [1, 4, 8].map((size) => [size, (size * 300).toLocaleString('en-US')]);

function peakMemory(home) {
  if (!peaks.has(home)) firstSync(home);
  return { value: peaks.get(home), detail: 'MiB' };
}

const MEASURES = [
  ...[1, 4].map((size) => [
    `first sync ÷ floor, size ${size}`,
    1.6,
    () =>
      ratio(
        () => firstSync(mixedHome(size)),
        () => floor(mixedHome(size)),
      ),
  ]),
  [
    'first sync, size 4 ÷ size 1',
    5,
    () =>
      ratio(
        () => firstSync(mixedHome(4)),
        () => firstSync(mixedHome(1)),
      ),
  ],
  ...['claude', 'codex', 'opencode', 'pi'].map((source) => [
    `one ${source} session, 4 times the records`,
    5,
    () =>
      ratio(
        () => firstSync(oneSessionHome(source, 800)),
        () => firstSync(oneSessionHome(source, 200)),
      ),
  ]),
  ...[undefined, 'the same prompt'].map((text) => [
    `4,000 ÷ 1,000 plugin sessions whose prompts share one millisecond${text ? ' and one text' : ''}`,
    5,
    () =>
      ratio(
        () => firstSync(sharedPromptTimeHome(4000, text)),
        () => firstSync(sharedPromptTimeHome(1000, text)),
      ),
  ]),
  ...[
    ['openclaw', 'OpenClaw transcripts'],
    ['opencodeStorage', 'OpenCode sessions in storage files'],
    ['cursor', 'Cursor transcripts'],
  ].map(([source, noun]) => [
    `4,000 ÷ 1,000 ${noun} of one turn`,
    5,
    () =>
      ratio(
        () => firstSync(tinySessionsHome(source, 4000)),
        () => firstSync(tinySessionsHome(source, 1000)),
      ),
  ]),
  [
    'nothing changed, 5,000 transcripts ÷ find',
    5,
    () =>
      ratio(
        () => unchangedSync(manyFilesHome(5000)),
        () => find(manyFilesHome(5000)),
      ),
  ],
  ...CLAUDE_SIZES.map(([size, sessions]) => [
    `nothing changed, ${sessions} Claude Code sessions ÷ find`,
    5,
    () =>
      ratio(
        () => unchangedSync(claudeHome(size)),
        () => find(claudeHome(size)),
      ),
  ]),
  [
    'nothing changed, 2,400 Claude Code sessions, Pi failing from the first sync ÷ later',
    1.3,
    () => unchangedSyncsWithPiFailing(claudeHome(8)),
  ],
  ...[
    ['leastCommonWord', 'a rare word', 'matches'],
    ['stats', 'stats', 'prompts'],
  ].flatMap(([read, name, noun]) =>
    CLAUDE_SIZES.slice(1).map(([size, sessions]) => [
      `${name}, ${sessions} Claude Code sessions ÷ 300`,
      size,
      () =>
        ratio(
          () => probe(read, synced(claudeHome(size))),
          () => probe(read, synced(claudeHome(1))),
          noun,
        ),
    ]),
  ),
  [
    'first catalog read of a process, 2,400 Claude Code sessions ÷ 300',
    1.5,
    () =>
      ratio(
        () => probe('catalogCalls', synced(claudeHome(8))),
        () => probe('catalogCalls', synced(claudeHome(1))),
      ),
  ],
  ...[
    ['hostCatalog', 'catalog read'],
    ['hostRecent', 'read of recent prompts'],
  ].map(([read, name]) => [
    `a host's ${name} after its first, 2,400 Claude Code sessions ÷ 300`,
    1.5,
    () =>
      ratio(
        () => probe(read, synced(claudeHome(8))),
        () => probe(read, synced(claudeHome(1))),
      ),
  ]),
  [
    `one line appended, size ${LARGEST} ÷ size 1`,
    1.5,
    () =>
      ratio(
        () => syncAfterAppend(mixedHome(LARGEST)),
        () => syncAfterAppend(mixedHome(1)),
      ),
  ],
  [
    'one line appended, 2,400 Claude Code sessions of 60 calls ÷ 300',
    1.5,
    () =>
      ratio(
        () => syncAfterAppend(claudeHome(8)),
        () => syncAfterAppend(claudeHome(1)),
      ),
  ],
  ...[
    [8, '2,400'],
    [16, '4,800'],
  ]
    .filter(([size]) => size <= Math.max(LARGEST, 8))
    .map(([size, sessions]) => [
      `one line appended, ${sessions} Claude Code sessions of 60 calls, a tenth dated a day ahead ÷ 300`,
      1.5,
      () =>
        ratio(
          () => syncAfterAppend(withTenthDatedAhead(claudeHome(size, 'ahead'))),
          () => syncAfterAppend(claudeHome(1)),
        ),
    ]),
  [
    'one line appended ÷ first sync',
    0.03,
    () =>
      ratio(
        () => syncAfterAppend(mixedHome(1)),
        () => firstSync(mixedHome(1)),
      ),
  ],
  ...['events', 'catalog', 'usage', 'search'].map((read) => [
    `${read} read, size 4 ÷ size 1`,
    1.5,
    () =>
      ratio(
        () => probe(read, synced(mixedHome(4))),
        () => probe(read, synced(mixedHome(1))),
      ),
  ]),
  ...Object.entries(COMMON_TEXT_READS).flatMap(([read, text]) =>
    SIZES.filter((size) => size > 1).map((size) => [
      `${text}, size ${size} ÷ size 1`,
      2,
      () =>
        ratio(
          () => probe(read, synced(mixedHome(size))),
          () => probe(read, synced(mixedHome(1))),
        ),
    ]),
  ),
  ...SIZES.map((size) => [
    `usage of every session, one call each ÷ reading every transcript, size ${size}`,
    1,
    () =>
      ratio(
        () => probe('usageOfAll', synced(mixedHome(size))),
        () => probe('readTranscripts', mixedHome(size)),
      ),
  ]),
  ...SIZES.map((size) => [`peak memory, size ${size}`, 100, () => peakMemory(mixedHome(size))]),
  ['peak memory, one transcript of 500 MB', 256, () => peakMemory(oneSessionHome('claude', 9_500))],
  [
    'event-loop delay during a sync ÷ idle',
    2,
    () =>
      ratio(
        () => firstSync(mixedHome(1), 'busyLoop'),
        () => probe('idleLoop', mixedHome(1)),
      ),
  ],
];

/** Whether the name holds the words whole: "size 1" is not in "size 16". */
function holds(name, words) {
  if (words === '') return true;
  const escaped = words.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`(?<![\\p{L}\\p{N}])${escaped}(?![\\p{L}\\p{N}])`, 'u').test(name);
}

const wanted = process.argv.slice(2).join(' ').split('|');
console.log('| measure | target | measured | |\n|---|---|---|---|');
for (const [name, target, measure] of MEASURES.filter(([name]) => wanted.some((words) => holds(name, words)))) {
  const { value, detail } = measure();
  console.log(
    `| ${name} | ≤ ${target} | ${Number(value.toPrecision(3))}${value > target ? ' (missed)' : ''} | ${detail} |`,
  );
}
