// Sync states that other versions wrote: sections under the names of later versions, and sections under this version's
// names whose entries vouch for rows that these no longer read. The next sync takes each back once, leaves no other
// name in the file, and leaves the store as a sync into an empty one would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import * as claude from './fixtures/claude.mjs';
import * as codex from './fixtures/codex.mjs';
import * as muse from './fixtures/muse.mjs';
import * as opencode from './fixtures/opencode.mjs';
import * as pi from './fixtures/pi.mjs';
import { syncWarnings } from './support/plugin.mjs';
import { sandbox } from './support/sandbox.mjs';
import { assertContent, coldStore, contentOf } from './support/soundness.mjs';
import { adoptStoreRows, changeState } from './support/upgrade.mjs';
import { zarvick } from './support/zarvick.mjs';

/** Each section by its name here and the name that the version before gave it, if another. */
const SECTIONS = {
  codex_rollouts_v7: 'codex_rollouts_v8',
  codex_sqlite_v2: 'codex_sqlite_v5',
  muse_sessions_v1: 'muse_sessions_v2',
  opencode_sessions_v1: 'opencode_sessions_v1',
};
const RECORDS = [
  'codex_rollout_entries_taken_back',
  'codex_rollout_entries_as_objects',
  'codex_sqlite_captures_taken_back',
  'muse_sessions_taken_back',
  'opencode_sessions_read_again',
];

const readState = (box) => JSON.parse(fs.readFileSync(box.statePath, 'utf8'));

/** The sync state without the upgrade records, as a version before them left it, and with its sections renamed. */
function writeEarlierState(box, rename) {
  const state = readState(box);
  for (const record of RECORDS) delete state[record];
  for (const [name, earlier] of Object.entries(SECTIONS)) {
    if (!(name in state)) continue;
    const section = state[name];
    delete state[name];
    state[rename(name, earlier)] = section;
  }
  fs.writeFileSync(box.statePath, JSON.stringify(state));
}

const FORMS = {
  'the version before, under the names it gave its sections': (box) => writeEarlierState(box, (name, later) => later),
  // Its entries stand for rows that were read before later changes, and that only a new read gives as they are now.
  'an older version, under these names, with rows that are read otherwise now': (box) => {
    box.sql(`UPDATE session_events SET text = 'as read before'
             WHERE (source = 'codex' AND session_id = 't') OR source IN ('muse', 'opencode')`);
    writeEarlierState(box, (name) => name);
  },
};

for (const [form, writeEarlier] of Object.entries(FORMS)) {
  test(`a store and sync state that ${form} heal at the next sync`, async (t) => {
    const box = sandbox(t);
    codex.seed(box);
    codex.writeThreads(box, codex.chat('t'));
    muse.seed(box);
    opencode.seed(box);
    await zarvick.sync();
    const synced = readState(box);
    const cold = contentOf(await coldStore(box));

    writeEarlier(box);
    await zarvick.sync();
    assertContent(box.dbPath, cold);
    const healed = readState(box);
    for (const [name, later] of Object.entries(SECTIONS)) {
      assert.deepEqual(Object.keys(healed[name]).sort(), Object.keys(synced[name]).sort(), name);
      if (later !== name) assert.equal(healed[later], undefined, later);
    }
    for (const record of RECORDS) assert.equal(healed[record], 1, record);
  });
}

test('a plugin reads its sessions again once where the store holds any, however long its listing fails', async (t) => {
  const box = sandbox(t);
  const records = () => readState(box).plugin_sessions_reread;
  // A pipe named as a transcript fails the listing as a whole, from the first sync on.
  const pipe = box.path(pi.ROOT, '--src-shop--', 'pipe.jsonl');
  const failing = async () => {
    fs.mkdirSync(path.dirname(pipe), { recursive: true });
    execFileSync('mkfifo', [pipe]);
    assert.match((await syncWarnings(box)).join('\n'), /\[pi\] .*pipe\.jsonl is not a regular file/);
  };
  await failing();
  // A new store holds no session of any plugin, so none has anything to read again.
  const closed = records();
  assert.ok('pi' in closed && 'omp' in closed);
  assert.deepEqual(new Set(Object.values(closed)).size, 1);

  // A store that the version before wrote under the same tag, with rows that these readers write otherwise.
  fs.rmSync(pipe);
  pi.seed(box);
  await zarvick.sync();
  const cold = contentOf(box.dbPath);
  box.sql("UPDATE session_events SET text = 'as read before' WHERE source = 'pi'");
  changeState(box, (state) => delete state.plugin_sessions_reread.pi);
  adoptStoreRows(box);
  await failing();
  assert.equal(records().pi, undefined);
  assert.ok(box.column("SELECT count(*) FROM session_events WHERE text = 'as read before'")[0] > 0);
  fs.rmSync(pipe);
  await zarvick.sync();
  assertContent(box.dbPath, cold);
  assert.deepEqual(records(), closed);
});

test('counts and head that an earlier version recorded at syncs that met a failing source are no marker', async (t) => {
  const box = sandbox(t);
  claude.seed(box);
  await zarvick.sync();
  const MARKER = ['source_fingerprint', 'destination_generation', 'destination_head'];
  const marker = () => MARKER.filter((name) => name in readState(box));
  assert.deepEqual(marker(), MARKER);
  // That version wrote them so at the end of every sync while Pi's listing failed, from the first on: the counts and
  // head of the store as it left it, and no fingerprint.
  changeState(box, (state) => {
    delete state.source_fingerprint;
    delete state.destination_counts_of_clean_sweeps;
    state.source_fingerprint_parts = '';
  });
  const pipe = box.path(pi.ROOT, '--src-shop--', 'pipe.jsonl');
  fs.mkdirSync(path.dirname(pipe), { recursive: true });
  execFileSync('mkfifo', [pipe]);
  const thinking = () => box.column("SELECT count(*) FROM session_events WHERE kind = 'thinking'")[0];
  assert.ok(thinking() > 0);
  box.sql("DELETE FROM session_events WHERE kind = 'thinking'");

  // As in a store that never had a clean sync, nothing tells of the rows that went.
  const failing = async () => {
    const warnings = (await syncWarnings(box)).join('\n');
    assert.match(warnings, /\[pi\] .*pipe\.jsonl is not a regular file/);
    assert.doesNotMatch(warnings, /missing evidence/);
    assert.deepEqual(marker(), []);
    assert.equal(thinking(), 0);
  };
  await failing();
  await failing();
  fs.rmSync(pipe);
  await zarvick.sync();
  assert.deepEqual(marker(), MARKER);
});
