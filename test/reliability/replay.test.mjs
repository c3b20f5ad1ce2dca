// A home whose files grow a few pieces at a time, with syncs, discoveries and hydrations in between in any order, ends,
// after one further sync, with what a new store synced from the same files holds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as claude from '../fixtures/claude.mjs';
import * as codex from '../fixtures/codex.mjs';
import * as omp from '../fixtures/omp.mjs';
import * as pi from '../fixtures/pi.mjs';
import * as qwen from '../fixtures/qwen-code.mjs';
import { filesUnder } from '../support/every-source.mjs';
import { Random } from '../support/random.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { assertContent, coldStore, contentOf, EFFORT, SEED } from '../support/soundness.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { zarvick } from '../support/zarvick.mjs';

const ASKED = 'Price the café menu';

/** Pi and OMP: a parent "main", a fork that copies its entries, and for OMP a subagent of each. */
function writePiFamily(box, { ROOT, writeSession }, subagents) {
  const { at, conversation, forkTurn, header, message } = pi;
  const main = '2026-01-05T09-00-00-000Z_main';
  const slot = subagents ? [omp.slot('')] : [];
  writeSession(box, main, ...slot, header('main'), conversation());
  const parent = `/elsewhere/${ROOT}/--src-shop--/${main}.jsonl`;
  const fork = '2026-01-05T09-00-09-000Z_fork';
  writeSession(
    box,
    fork,
    ...slot,
    header('fork', { timestamp: at(10), parentSession: parent }),
    conversation(),
    forkTurn(),
  );
  if (subagents) {
    const subagent = header('sub', { timestamp: at(2), parentSession: `/elsewhere/${main}.jsonl` });
    writeSession(
      box,
      `${main}/Auditor`,
      ...slot,
      subagent,
      message(3, 'user', 'Count'),
      message(4, 'assistant', 'Two.'),
    );
  }
}

/**
 * Codex writes each thread into its databases as far as it has written the thread's rollout, so its home grows by a
 * part of every file at once. The last part leaves the rollouts older than their threads' last updates.
 */
function codexParts(box) {
  const PARTS = 4;
  const now = Date.now();
  return Array.from({ length: PARTS }, (_, index) => () => {
    const files = codex.writeFamily(box, (index + 1) / PARTS, now - (PARTS - index - 1) * 60_000);
    const settled = codex.START_MS / 1000;
    if (index + 1 === PARTS) for (const file of files) fs.utimesSync(file, settled, settled);
  });
}

/**
 * Each row writes a home of one source, shaped as its client leaves one: a parent, a subagent and a fork, and names the
 * kinds of edge between them that the store shows. A row may say which of its files appear whole (`whole(file)`), or
 * give the pieces in which its home grows (`pieces(box)`, each a function that writes one more), and may name the
 * orders of calls to run between two pieces (`orders`) in place of calls picked at random.
 */
const HOMES = [
  {
    source: 'claude',
    edges: ['delegated', 'fork'],
    write(box) {
      claude
        .transcript('parent')
        .user(ASKED)
        .tool('toolu-task', 'Task', { description: 'Look around', prompt: 'List the menu' })
        .assistant('Tea costs 4.', { usage: claude.usage(100, 30) })
        .write(box);
      const agent = claude.subagent('parent', 'kid').user('List the menu').assistant('tea, cake');
      agent.write(box);
      claude.writeMeta(box, agent, { agentType: 'Explore', toolUseId: 'toolu-task' });
      claude
        .transcript('fork', { name: 'parent' })
        .user(ASKED)
        .assistant('Tea costs 4.', { usage: claude.usage(100, 30) }, { requestSessionId: 'parent' })
        .user('And cake?')
        .assistant('Cake costs 3.', { usage: claude.usage(10, 3) })
        .write(box);
    },
  },
  { source: 'pi', edges: ['fork'], write: (box) => writePiFamily(box, pi, false) },
  { source: 'omp', edges: ['fork'], write: (box) => writePiFamily(box, omp, true) },
  {
    source: 'qwen-code',
    edges: ['fork'],
    write(box) {
      const { parts, record } = qwen;
      const reply = (uuid, parent, second, answer) =>
        record('assistant', uuid, parent, second, {
          ...parts(answer),
          model: 'qwen3-coder',
          usageMetadata: { promptTokenCount: 100, candidatesTokenCount: 5, totalTokenCount: 105 },
        });
      const asked = [record('user', 'u1', null, 0, parts(ASKED)), reply('a1', 'u1', 1, 'Tea costs 4.')];
      qwen.writeTranscript(box, 'parent', asked);
      const copied = asked.map((each) => ({ ...each, forkedFrom: { sessionId: 'parent', messageUuid: each.uuid } }));
      qwen.writeTranscript(box, 'fork', [
        ...copied,
        record('user', 'u2', 'a1', 10, parts('And cake?')),
        reply('a2', 'u2', 11, 'Cake costs 3.'),
      ]);
    },
  },
  {
    source: 'codex',
    edges: ['delegated', 'fork'],
    pieces: codexParts,
    orders: {
      syncs: ['sync'],
      'a hydration after each sync': ['sync', 'hydrate'],
      'discovery and hydration before each sync': ['discover', 'hydrate', 'sync'],
      'only discoveries and hydrations': ['discover', 'hydrate'],
    },
  },
];

/** The bytes cut after each newline. */
function linesOf(bytes) {
  const lines = [];
  for (let start = 0; start < bytes.length; ) {
    const end = bytes.indexOf(0x0a, start);
    const next = end === -1 ? bytes.length : end + 1;
    lines.push(bytes.subarray(start, next));
    start = next;
  }
  return lines;
}

/**
 * The files that `write` leaves in a home, by path, each cut into its lines, or whole where `whole(file)` says so (a
 * database); the home is left without them.
 */
function takeFiles(box, write, whole = () => false) {
  const before = new Set(fs.existsSync(box.home) ? filesUnder(box.home) : []);
  write(box);
  const files = filesUnder(box.home).filter((file) => !before.has(file));
  const cut = (file, bytes) => (whole(file) ? [bytes] : linesOf(bytes));
  const lines = new Map(files.map((file) => [file, cut(file, fs.readFileSync(file))]));
  for (const file of files) fs.rmSync(file);
  return lines;
}

/** Puts the first `count` lines of each file in place; a file appears with its first line. */
function reveal(files, count) {
  for (const [file, lines] of files) {
    if (count === 0) continue;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.concat(lines.slice(0, count)));
  }
}

/** What runs between two steps of the replay. */
const CALLS = {
  sync: () => zarvick.sync(),
  discover: (source) => zarvick.discoverSessions({ sources: [source] }),
  async hydrate(source) {
    const sessions = (await zarvick.listSessionCatalog()).filter((session) => session.source === source);
    for (const { sessionId } of sessions) await zarvick.hydrateSession({ source, sessionId }).catch(() => {});
  },
};

/**
 * The pieces in which a row's home grows: its own, or its files a few lines at a time, each file appearing with its
 * first line and the last piece putting every file in place whole.
 */
function piecesOf(box, { pieces, write, whole }, random) {
  if (pieces) return pieces(box);
  const files = takeFiles(box, write, whole);
  const longest = Math.max(...[...files.values()].map((lines) => lines.length));
  const counts = [];
  for (let count = 1; count < longest; count += random.between(1, 2)) counts.push(count);
  return [...counts, longest].map((count) => () => reveal(files, count));
}

for (const row of HOMES) {
  const { source, edges, orders } = row;
  test(`${source}: a home replayed a piece at a time ends as a cold sync of its files`, async (t) => {
    const random = new Random(SEED * 7919 + source.length);
    const atRandom = () => [random.pick(Object.keys(CALLS))];
    const runs = orders
      ? Object.entries(orders).map(([name, calls]) => [name, () => calls])
      : Array.from({ length: 2 * EFFORT }, (_, run) => [`calls at random, run ${run + 1}`, atRandom]);
    for (const [name, callsBetween] of runs) {
      await t.test(name, async (t) => {
        const box = sandbox(t);
        for (const piece of piecesOf(box, row, random)) {
          piece();
          for (const call of callsBetween()) await CALLS[call](source);
        }
        await zarvick.sync();
        const cold = await coldStore(box);
        const kinds = `SELECT DISTINCT relationship FROM session_relationships WHERE source = '${source}' ORDER BY 1`;
        assert.deepEqual(
          sqlite(cold, kinds).map(({ relationship }) => relationship),
          edges,
        );
        assertContent(box.dbPath, contentOf(cold));
      });
    }
  });
}
