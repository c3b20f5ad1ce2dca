import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { setTimeout } from 'node:timers/promises';

import { edgeRow, inserts, promptRows, storeWith } from './support/rows.mjs';
import { sandbox } from './support/sandbox.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

// The tests' clock runs far ahead of the system's, so that only they expire their snapshots.
const NOW = Date.now() + 1e9;
const TTL = 1000;
const NOTHING_NAMED = { sources: [], sessions: [], excluded_sessions: [] };

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const failed = (message) => coded('HISTORY_EXPORT_FAILED', message);
const callText = (request) => zarvick.historyExport(JSON.stringify(request));
const call = async (request) => JSON.parse(await callText(request));
const pageText = (cursor, now_ms = NOW) => callText({ operation: 'export_page', cursor, now_ms });
const expire = (now_ms, limit) => call({ operation: 'expire_exports', now_ms, limit });
const session = (session_id, source = 'claude') => ({ source, session_id });

function createRequest({ selection, limits, ...more } = {}) {
  return {
    operation: 'create_export',
    selection: { all_sources: true, kinds: ['history'], ...NOTHING_NAMED, ...selection },
    limits: { max_batch_records: 100, max_batch_bytes: 1 << 20, max_scan_records: 100, ...limits },
    ttl_ms: TTL,
    now_ms: NOW,
    ...more,
  };
}
const create = (options) => call(createRequest(options));

/** The records of each page from `cursor` on. */
async function pages({ cursor }) {
  if (cursor === null) return [];
  const page = JSON.parse(await pageText(cursor));
  return [page.records, ...(await pages({ cursor: page.next_cursor }))];
}

async function promptsByPage(snapshot) {
  return (await pages(snapshot)).map((page) => page.map(({ payload }) => payload.prompt));
}

/** A store whose snapshots end with the test. */
function exportable(t, tables) {
  t.after(() => expire(Number.MAX_SAFE_INTEGER, 32));
  return storeWith(t, tables);
}

test('a page is this text', async (t) => {
  const box = await exportable(t, { history: [{ prompt: 'é"', session_id: null, project: Buffer.from([0, 255]) }] });
  box.sql('UPDATE change_feed_store SET epoch = 31');
  const handle = await callText(createRequest());
  const [, cursor, expiry, snapshotId] = handle.match(/^{"cursor":"(.*)","expires_at_ms":(.*),"snapshot_id":"(.*)"}$/);
  assert.match(`${cursor} ${snapshotId}`, /^[0-9a-f]{32} [0-9a-f]{32}$/);
  assert.equal(Number(expiry), NOW + TTL);

  const origin_id = '000000000000001f';
  const record_id = sha256('["history","claude",1,"é\\""]');
  const payload = {
    git_branch: null,
    id: 1,
    project: [0, 255],
    prompt: 'é"',
    prompt_hash: null,
    session_id: null,
    source: 'claude',
    timestamp_ms: 1,
  };
  const record = {
    kind: 'history',
    operation: 'upsert',
    origin_id,
    payload,
    record_id,
    revision: 1,
    revision_id: sha256(`${origin_id}:${record_id}:1`),
    schema_version: 2,
    session_id: null,
    source: 'claude',
  };
  const page = { next_cursor: null, origin_id, records: [record], schema_version: 2 };
  assert.equal(await pageText(cursor), JSON.stringify(page));
});

test('a snapshot does not see later writes', async (t) => {
  const box = await exportable(t, { history: promptRows('a', 'b', 'c') });
  const snapshot = await create({ limits: { max_batch_records: 2 } });
  box.sql("DELETE FROM history WHERE prompt = 'a'; UPDATE history SET prompt = 'changed' WHERE prompt = 'c'");
  box.sql(inserts({ history: promptRows('d') }));
  assert.deepEqual(await promptsByPage(snapshot), [['a', 'b'], ['c']]);
});

test('the selection decides which rows leave, in a fixed order of kinds', async (t) => {
  await exportable(t, {
    sessions: [session('open'), session('secret'), session('other', 'codex')],
    history: [session(null), session('secret')],
    session_relationships: [edgeRow('open', 'agent'), edgeRow('open', 'secret')],
  });
  const kinds = ['relationship', 'session', 'history', 'session'];
  const exported = async (selection) => {
    const records = (await pages(await create({ selection: { all_sources: false, kinds, ...selection } }))).flat();
    return records.map(({ kind, session_id, payload }) => `${kind} ${payload.child_session_id ?? session_id}`);
  };
  const bySource = await exported({ sources: ['claude'], excluded_sessions: [session('secret')] });
  assert.deepEqual(bySource, ['history null', 'session open', 'relationship agent']);
  const bySession = await exported({ sessions: [session('secret'), session('other')] });
  assert.deepEqual(bySession, ['history secret', 'session secret']);
});

test('pages keep their bounds', async (t) => {
  await exportable(t, { history: [{ source: 'codex' }, { source: 'codex' }, ...promptRows('c', 'd', 'e')] });
  const claude = { all_sources: false, sources: ['claude'] };
  const within = async (limits) => promptsByPage(await create({ selection: claude, limits }));
  assert.deepEqual(await within({ max_scan_records: 2 }), [[], ['c', 'd'], ['e']]);
  assert.deepEqual(await within({ max_batch_records: 3 }), [['c', 'd', 'e'], []]);

  const twoRecords = await pageText((await create({ selection: claude, limits: { max_batch_records: 2 } })).cursor);
  assert.deepEqual(await within({ max_batch_bytes: twoRecords.length }), [['c', 'd'], ['e']]);
  assert.deepEqual(await within({ max_batch_bytes: twoRecords.length - 1 }), [['c'], ['d'], ['e']]);
});

test('the latest page can be read again, and a page that fails changes nothing', async (t) => {
  await exportable(t, { history: promptRows('a', 'b', 'x'.repeat(1000)) });
  const { cursor, snapshot_id } = await create({ limits: { max_batch_records: 1, max_batch_bytes: 1000 } });
  const first = await pageText(cursor);
  assert.equal(await pageText(cursor), first);

  const secondCursor = JSON.parse(first).next_cursor;
  const second = await pageText(secondCursor);
  await assert.rejects(pageText(cursor), failed('export cursor not found'));
  const thirdCursor = JSON.parse(second).next_cursor;
  await assert.rejects(pageText(thirdCursor), failed('export record exceeds configured page byte limit'));
  assert.equal(await pageText(secondCursor), second);

  assert.equal(await call({ operation: 'close_export', snapshot_id }), null);
  await assert.rejects(pageText(secondCursor), failed('export cursor not found'));
});

test("at most 32 snapshots are open, and they expire by the caller's clock", async (t) => {
  await exportable(t);
  const open = [];
  while (open.length < 32) open.push(await create());
  await assert.rejects(create(), failed('maximum open exports reached; close or expire old snapshots'));

  assert.equal(await expire(NOW + TTL - 1, 32), 0);
  assert.equal(await expire(NOW + TTL, 1), 1);
  await assert.rejects(pageText(open[0].cursor), failed('export cursor not found'));
  await assert.rejects(pageText(open[1].cursor, NOW + TTL), failed('export snapshot expired'));
  await assert.rejects(pageText(open[1].cursor), failed('export cursor not found'));

  await create({ now_ms: NOW + TTL });
  assert.equal(await expire(NOW + TTL, 32), 0, 'creating cleaned up');
});

test("a snapshot that has expired by the system's clock is closed without a call", { timeout: 30_000 }, async (t) => {
  await exportable(t);
  const { cursor } = await create({ now_ms: 0 });
  while (await pageText(cursor, 0).catch(() => false)) await setTimeout(5);
  await assert.rejects(pageText(cursor, 0), failed('export cursor not found'));
});

test('an open snapshot does not keep the process alive', { timeout: 30_000 }, async (t) => {
  const { done } = sandbox(t).spawn(`await zarvick.historyExport(${JSON.stringify(JSON.stringify(createRequest()))});`);
  assert.deepEqual(await done, { code: 0, signal: null, stdout: '', stderr: '' });
});

test('requests out of bounds are refused', async (t) => {
  await exportable(t);
  const refusals = [
    [{ selection: { all_sources: false } }, 'explicit export source/session selection required'],
    [{ selection: { kinds: [] } }, 'unsupported or empty export evidence selection'],
    [{ selection: { kinds: ['session', 'Session'] } }, 'unsupported or empty export evidence selection'],
    [{ selection: { sources: ['x'.repeat(65_536)] } }, 'export selection too large'],
    [{ limits: { max_batch_records: 10_001 } }, 'invalid batch record limit'],
    [{ limits: { max_batch_bytes: 511 } }, 'invalid batch byte limit'],
    [{ limits: { max_scan_records: 0 } }, 'invalid scan record limit'],
    [{ ttl_ms: 86_400_001 }, 'invalid export TTL/clock'],
    [{ now_ms: -1 }, 'invalid export TTL/clock'],
  ];
  for (const [options, message] of refusals) await assert.rejects(create(options), failed(message));
  const endOfTime = JSON.stringify(createRequest()).replace(String(NOW), '9223372036854775000');
  await assert.rejects(zarvick.historyExport(endOfTime), failed('export clock overflow'));
  await assert.rejects(expire(NOW, 33), failed('invalid export cleanup limit'));
});

test('malformed requests are refused', async (t) => {
  const box = sandbox(t);
  const close = '{"operation":"close_export","snapshot_id":"x"}';
  const malformed = [
    '',
    '[]',
    '{"operation":"export"}',
    `${close} x`,
    '['.repeat(100_000),
    close.replace('}', ',"db_path":"x"}'),
    close.replace('}', ',"operation":"close_export"}'),
    '{"operation":"expire_exports","now_ms":1.0,"limit":1}',
    JSON.stringify(createRequest({ selection: { excluded_sessions: undefined } })),
  ];
  const invalid = coded('INVALID_ARGUMENT', 'invalid export request');
  for (const text of malformed) await assert.rejects(zarvick.historyExport(text), invalid);

  assert.equal(await zarvick.historyExport(close.padEnd(397_312)), 'null');
  await assert.rejects(
    zarvick.historyExport(close.padEnd(397_313)),
    coded('INVALID_ARGUMENT', 'export request exceeds bounded envelope limit'),
  );

  const path = box.write('notes.txt', 'no database '.repeat(100));
  await assert.rejects(
    zarvick.historyExport(JSON.stringify(createRequest()), path),
    coded('DATABASE_OPEN_FAILED', `could not open ${path}: file is not a database`),
  );
});
