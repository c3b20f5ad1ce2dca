// An assistant's database is stored as it stood at one moment, whatever its writer does meanwhile and however the
// database is reached.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import * as codex from '../fixtures/codex.mjs';
import * as hermes from '../fixtures/hermes.mjs';
import * as opencode from '../fixtures/opencode.mjs';
import { connectedWriter } from '../support/database.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { assertContent, coldStore, contentOf } from '../support/soundness.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { zarvick } from '../support/zarvick.mjs';

/** How long the writer races the syncs. */
const RACE_MS = 7000;

/** The sessions in the database before the writer starts. */
const SEEDED = 12;
/** How many sessions the writer adds at most. */
const GROWTH = 120;

/** The text of a message of session n's revision: the revision shows in every text and in the title. */
const words = (kind, n, turn, revision) => `${kind} ${n}.${turn}.${revision} ${'menu '.repeat(300)}`;

/** An OpenCode session of 30 messages, each with one part long enough that the session spans many pages. */
function longSession(n, revision = 0) {
  const turns = Array.from({ length: 15 }, (_, turn) => [
    opencode.user(opencode.text(words('question', n, turn, revision))),
    opencode.assistant(opencode.text(words('answer', n, turn, revision))),
  ]);
  return opencode.session(`ses_${String(n).padStart(4, '0')}`, turns.flat(), { title: `Session ${n}.${revision}` });
}

/** The sessions that a store holds read in full but not as one revision of them: a read torn by the writer. */
function tornSessions(dbPath) {
  const rows = sqlite(
    dbPath,
    `SELECT s.session_id AS id, s.title, substr(e.text, 1, 24) AS text FROM sessions s JOIN session_events e
     ON e.source = s.source AND e.session_id = s.session_id WHERE s.source = 'opencode' AND s.discovery_state = 'full'`,
  );
  const sessions = new Map();
  for (const { id, title, text } of rows) sessions.set(id, [...(sessions.get(id) ?? []), { title, text }]);
  return [...sessions].flatMap(([id, events]) => {
    const own = events[0].title.replace(/^Session (\d+)\.(\d+)$/, '$1.$2');
    const isOwn = ({ text }) => text.replace(/^\w+ (\d+)\.\d+\.(\d+) .*/s, '$1.$2') === own;
    return events.length === 30 && events.every(isOwn) ? [] : [`${id} as ${events[0].title}`];
  });
}

/** One connection of the writer: it opens the database, commits and closes, which checkpoints and drops its log. */
async function commitAndClose(file, script) {
  const child = spawn('sqlite3', ['-bail', '-cmd', '.timeout 10000', file], { stdio: ['pipe', 'ignore', 'inherit'] });
  child.stdin.end(script);
  const [code] = await once(child, 'exit');
  assert.equal(code, 0);
}

/** Syncs into a new store beside the home's, and answers its content. */
const coldContent = async (box) => contentOf(await coldStore(box));

test('a database whose writer comes back while it is read is stored as a cold sync stores it', async (t) => {
  const box = sandbox(t);
  const file = opencode.writeDatabase(
    box,
    Array.from({ length: SEEDED }, (_, n) => longSession(n)),
  );
  sqlite(file, 'PRAGMA journal_mode = WAL');

  // Each commit rewrites two earlier sessions with new text, which moves their rows to other pages, and adds one.
  const started = Date.now();
  let written = SEEDED;
  let commits = 0;
  let racing = true;
  const writer = (async () => {
    while (racing) {
      const revision = commits + 1;
      const rewritten = [revision % written, (revision * 7) % written].map((n) => longSession(n, revision));
      // The database stops growing after a while, so that a slow sync does not get slower as the race goes on.
      const added = written < SEEDED + GROWTH ? [longSession(written++)] : [];
      await commitAndClose(file, opencode.databaseScript([...rewritten, ...added]));
      commits = revision;
      await sleep(20);
    }
  })();
  let syncs = 0;
  // Under a sanitizer a sync takes several times as long, so the race goes on until it has had its rounds.
  const raced = () => commits > 20 && syncs > 2;
  // Between syncs the store holds each session that it read in full as one revision of it.
  const torn = [];
  while (Date.now() - started < (raced() ? RACE_MS : 15 * RACE_MS)) {
    await zarvick.sync();
    torn.push(...tornSessions(box.dbPath));
    if (++syncs % 2 === 0) await zarvick.discoverSessions({ sources: ['opencode'] });
  }
  racing = false;
  await writer;
  assert.ok(raced(), `${commits} commits raced ${syncs} syncs`);
  assert.deepEqual(torn, []);

  const cold = await coldContent(box);
  await zarvick.sync();
  assertContent(box.dbPath, cold);
});

test("opencode: a session rewritten in a connected writer's log is catalogued again", async (t) => {
  const box = sandbox(t);
  const asked = (question) =>
    opencode.session('ses_1', [opencode.user(opencode.text(question)), ...opencode.CONVERSATION]);
  const file = opencode.writeDatabase(box, [asked('Which menu?')]);
  sqlite(file, 'PRAGMA journal_mode = WAL');
  const firstPrompt = () => box.column(`SELECT first_prompt FROM sessions WHERE source = 'opencode'`);
  await zarvick.sync();
  assert.deepEqual(firstPrompt(), ['Which menu?']);

  // The writer keeps its log, so the database file itself stays as it was.
  const writer = connectedWriter(t, file);
  await writer.run(`PRAGMA wal_autocheckpoint = 0; ${opencode.databaseScript([asked('Whose menu is it?')])}`);
  await zarvick.sync();
  assert.deepEqual(firstPrompt(), ['Whose menu is it?']);
  assertContent(box.dbPath, await coldContent(box));
});

/** Each source's database put behind a link, its first session in its file and its second in its writer's log. */
const LINKED = [
  {
    source: 'opencode',
    database: opencode.DATABASE,
    target: '.local/share/opencode/kept/opencode.db',
    script: (n) => opencode.databaseScript([opencode.session(`ses_${n}`, opencode.CONVERSATION)]),
  },
  {
    source: 'hermes',
    database: hermes.DATABASE,
    target: '.hermes/kept/state.db',
    script: (n) => hermes.sessionScript(`hermes-${n}`, hermes.MESSAGES, { title: `Menu ${n}` }),
  },
];

for (const { source, database, target, script } of LINKED) {
  test(`${source}: a database reached through a link is read with the log beside its target`, async (t) => {
    const box = sandbox(t);
    const file = box.path(target);
    sqlite(file, `PRAGMA journal_mode = WAL; ${script(1)}`);
    fs.mkdirSync(path.dirname(box.path(database)), { recursive: true });
    fs.symlinkSync(file, box.path(database));
    const writer = connectedWriter(t, file);
    await writer.run(`PRAGMA wal_autocheckpoint = 0; ${script(2)}`);
    const sessions = () => box.column(`SELECT title FROM sessions WHERE source = '${source}' ORDER BY 1`);

    await zarvick.sync();
    assert.equal(sessions().length, 2);
    await writer.run(script(3));
    await zarvick.sync();
    assert.equal(sessions().length, 3);
    assertContent(box.dbPath, await coldContent(box));
  });
}

test('codex: a thread database reached through a link is read with the log beside its target', async (t) => {
  const box = sandbox(t);
  const thread = (n) => ({
    id: `t${n}`,
    items: [codex.userItem('u', `Ask ${n}`), codex.agentItem('a', `Answer ${n}`)],
  });
  codex.writeThreads(box, thread(1), thread(2), thread(3));
  const file = box.path('.codex/kept/state_5.sqlite');
  fs.mkdirSync(path.dirname(file));
  fs.renameSync(box.path(codex.STATE_DB), file);
  fs.symlinkSync(file, box.path(codex.STATE_DB));
  sqlite(file, `PRAGMA journal_mode = WAL; DELETE FROM threads WHERE id <> 't1'`);
  const writer = connectedWriter(t, file);
  await writer.run(`PRAGMA wal_autocheckpoint = 0; ${codex.threadScripts(thread(2)).state}`);
  const sessions = () => box.column(`SELECT session_id FROM sessions WHERE source = 'codex' ORDER BY 1`);

  await zarvick.sync();
  assert.deepEqual(sessions(), ['t1', 't2']);
  await writer.run(codex.threadScripts(thread(3)).state);
  await zarvick.sync();
  assert.deepEqual(sessions(), ['t1', 't2', 't3']);
  assertContent(box.dbPath, await coldContent(box));
});
