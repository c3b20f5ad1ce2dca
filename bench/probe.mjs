// Takes one measurement in a process of its own and prints it as JSON: `node probe.mjs <name> <store>`.
import fs from 'node:fs';
import path from 'node:path';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import { setTimeout } from 'node:timers/promises';

import { zarvick } from '../test/support/zarvick.mjs';
import { LEAST_COMMON_WORD } from './conversation.mjs';
import { COMMON_WORDS, FIRST_SESSION_ID, RARE_WORD } from './corpus.mjs';

const [name, dbPath] = process.argv.slice(2);

async function timed(work) {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

/** The 99th percentile of the event loop's delay while `work` runs. */
async function loopDelay(work) {
  const delays = monitorEventLoopDelay({ resolution: 5 });
  delays.enable();
  await work();
  return delays.percentile(99) / 1e6;
}

async function timedRead(read) {
  const times = [];
  for (let run = 0; run < 101; run++) times.push(await timed(read));
  return { ms: times.sort((a, b) => a - b)[50] };
}

/** A host's calls after its first: one call opens the store, then 101 back to back on the connection the pool lends. */
async function hostCalls(read) {
  await read();
  return timedRead(read);
}

/** How many matches `query` has in all. */
async function matchCount(query) {
  let count = 0;
  let page = { nextCursor: null };
  do {
    page = await zarvick.searchPage(query, { dbPath, limit: 1000, after: page.nextCursor ?? undefined });
    count += page.matches.length;
  } while (page.nextCursor);
  return count;
}

async function everySession() {
  const sessions = [];
  let page = { nextCursor: null };
  do {
    page = await zarvick.listSessionCatalogPage({ dbPath, limit: 500, after: page.nextCursor ?? undefined });
    sessions.push(...page.sessions);
  } while (page.nextCursor);
  return sessions;
}

function filesUnder(directory) {
  return fs.readdirSync(directory, { withFileTypes: true, recursive: true }).flatMap((entry) => {
    return entry.isFile() ? [path.join(entry.parentPath, entry.name)] : [];
  });
}

const PROBES = {
  async sync() {
    const idleKiB = process.resourceUsage().maxRSS;
    const ms = await timed(() => zarvick.sync({ dbPath }));
    return { ms, peakMiB: (process.resourceUsage().maxRSS - idleKiB) / 1024 };
  },
  busyLoop: async () => ({ ms: await loopDelay(() => zarvick.sync({ dbPath })) }),
  idleLoop: async () => ({ ms: await loopDelay(() => setTimeout(3000)) }),
  events: () => timedRead(() => zarvick.getSessionEventsPage(FIRST_SESSION_ID, { dbPath, source: 'claude' })),
  catalog: () => timedRead(() => zarvick.listSessionCatalogPage({ dbPath })),
  /** The process's first call on the store, which opens it, and the call after it. */
  async catalogCalls() {
    const read = () => zarvick.listSessionCatalog({ dbPath, limit: 10 });
    return { ms: await timed(read), secondMs: await timed(read) };
  },
  hostCatalog: () => hostCalls(() => zarvick.listSessionCatalog({ dbPath, limit: 10 })),
  hostRecent: () => hostCalls(() => zarvick.recent({ dbPath, limit: 10 })),
  usage: () => timedRead(() => zarvick.getSessionUsage('claude', FIRST_SESSION_ID, { dbPath })),
  search: () => timedRead(() => zarvick.search(RARE_WORD, { dbPath })),
  async leastCommonWord() {
    return {
      ...(await timedRead(() => zarvick.search(LEAST_COMMON_WORD, { dbPath }))),
      count: await matchCount(LEAST_COMMON_WORD),
    };
  },
  async stats() {
    const { total } = await zarvick.stats({ dbPath });
    return { ...(await timedRead(() => zarvick.stats({ dbPath }))), count: total };
  },
  twoWords: () => timedRead(() => zarvick.search(COMMON_WORDS.join(' '), { dbPath })),
  phrase: () => timedRead(() => zarvick.search(`"${COMMON_WORDS.join(' ')}"`, { dbPath })),
  prefix: () => timedRead(() => zarvick.search(`${COMMON_WORDS[0]}*`, { dbPath })),
  async usageOfAll() {
    const sessions = await everySession();
    return {
      ms: await timed(async () => {
        for (const { source, sessionId } of sessions) await zarvick.getSessionUsage(source, sessionId, { dbPath });
      }),
    };
  },
  async readTranscripts() {
    return { ms: await timed(() => filesUnder(process.env.HOME).forEach((file) => fs.readFileSync(file))) };
  },
};

console.log(JSON.stringify(await PROBES[name]()));
