// A store that is deleted, put back from a copy or given a neighbour ends with what a sync of the same home into a new
// store holds, and the next sync after that finds nothing to do.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { transcript } from '../fixtures/claude.mjs';
import { SEEDS, seedSources } from '../support/every-source.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { assertContent, assertIntact, contentOf } from '../support/soundness.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { zarvick } from '../support/zarvick.mjs';

const LOG_FILES = ['-wal', '-shm'];
const statePath = (dbPath) => `${dbPath}.sync-state.json`;

function removeStore(dbPath) {
  for (const suffix of ['', ...LOG_FILES]) fs.rmSync(`${dbPath}${suffix}`, { force: true });
}

/** Leaves the whole store in its main file, so that the file alone is a copy of it. */
function checkpoint(dbPath) {
  sqlite(dbPath, 'PRAGMA wal_checkpoint(TRUNCATE)');
  for (const suffix of LOG_FILES) fs.rmSync(`${dbPath}${suffix}`, { force: true });
}

/** Every row, revisions included, and the state file: equal before and after a sync that skipped. */
const footprint = (dbPath) => [
  ...['session_events', 'sessions', 'session_markers', 'history'].map((table) =>
    sqlite(dbPath, `SELECT * FROM ${table} ORDER BY rowid`),
  ),
  fs.statSync(statePath(dbPath), { bigint: true }).ctimeNs,
];

/** Syncs the store as it ends, checks that a further sync is skipped, and compares it with a new store's sync. */
async function assertSoundAndSettled(box, dbPath) {
  const cold = box.path(`cold-${path.basename(dbPath)}/zarvick.db`);
  await zarvick.sync({ dbPath: cold });
  assertIntact(dbPath);
  assertContent(dbPath, contentOf(cold));
  const settled = footprint(dbPath);
  await zarvick.sync({ dbPath });
  assert.deepEqual(footprint(dbPath), settled);
}

function halves() {
  const sources = [...SEEDS.keys()];
  return [sources.filter((_, index) => index % 2 === 0), sources.filter((_, index) => index % 2 === 1)];
}

test('a store deleted beside its sync state is rebuilt whole', async (t) => {
  const box = sandbox(t);
  seedSources(box);
  await zarvick.sync();
  assert.ok(fs.existsSync(statePath(box.dbPath)));
  removeStore(box.dbPath);
  await zarvick.sync();
  await zarvick.sync();
  await assertSoundAndSettled(box, box.dbPath);
});

test('a store put back from an older copy gets back what was read since', async (t) => {
  const box = sandbox(t);
  const [early, late] = halves();
  const growing = transcript('growing').user('Count the apples').assistant('Three.');
  growing.write(box);
  seedSources(box, early);
  await zarvick.sync();
  checkpoint(box.dbPath);
  const copy = box.path('copy.db');
  fs.copyFileSync(box.dbPath, copy);

  growing.user('And the pears?').tool('toolu-1', 'Bash', { command: 'ls pears' }).assistant('Two.').write(box);
  seedSources(box, late);
  await zarvick.sync();
  checkpoint(box.dbPath);
  fs.copyFileSync(copy, box.dbPath); // In place, so the store keeps its file.
  await zarvick.sync();
  await assertSoundAndSettled(box, box.dbPath);
});

// VACUUM INTO writes a file with a rollback journal, which readers would wait on while a sync writes.
test('a store put back from a copy that VACUUM INTO wrote is written with a log again, and gets back what was read since', async (t) => {
  const box = sandbox(t);
  const [early, late] = halves();
  seedSources(box, early);
  await zarvick.sync();
  const copy = box.path('vacuumed.db');
  sqlite(box.dbPath, `VACUUM INTO '${copy}'`);
  assert.deepEqual(sqlite(copy, 'PRAGMA journal_mode'), [{ journal_mode: 'delete' }]);

  seedSources(box, late);
  await zarvick.sync();
  checkpoint(box.dbPath);
  fs.renameSync(copy, box.dbPath);
  await zarvick.sync();
  assert.deepEqual(sqlite(box.dbPath, 'PRAGMA journal_mode'), [{ journal_mode: 'wal' }]);
  await assertSoundAndSettled(box, box.dbPath);
});

test('two stores in one directory keep a sync state each', async (t) => {
  const box = sandbox(t);
  const [early, late] = halves();
  const stores = [box.path('shared/a.db'), box.path('shared/b.db')];
  seedSources(box, early);
  for (const dbPath of stores) await zarvick.sync({ dbPath });
  seedSources(box, late);
  for (const dbPath of stores) await zarvick.sync({ dbPath });
  for (const dbPath of stores) await assertSoundAndSettled(box, dbPath);
});

test('the sync state that a directory once shared is taken over by its store once', async (t) => {
  const box = sandbox(t);
  seedSources(box);
  await zarvick.sync();
  const shared = path.join(path.dirname(box.dbPath), '.sync-state.json');
  fs.renameSync(statePath(box.dbPath), shared);
  const { store, ...unnamed } = JSON.parse(fs.readFileSync(shared, 'utf8'));
  assert.ok(store);
  fs.writeFileSync(shared, JSON.stringify(unnamed));
  const before = sqlite(box.dbPath, 'SELECT * FROM session_events ORDER BY rowid');

  await zarvick.sync();
  assert.deepEqual(sqlite(box.dbPath, 'SELECT * FROM session_events ORDER BY rowid'), before);
  assert.ok(!fs.existsSync(shared));
  assert.deepEqual(
    JSON.parse(fs.readFileSync(statePath(box.dbPath), 'utf8')).destination_head,
    unnamed.destination_head,
  );

  fs.writeFileSync(shared, JSON.stringify(unnamed));
  const other = box.path('.local/share/zarvick/other.db');
  await zarvick.sync({ dbPath: other });
  assert.ok(fs.existsSync(shared));
  await assertSoundAndSettled(box, other);
});
