// What every source plugin must do, checked against the session that its fixture's `seed` writes.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import test from 'node:test';

import { sandbox } from './sandbox.mjs';
import { coded, zarvick } from './zarvick.mjs';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** Compact JSON with the keys of every object in byte order, as it is stored and hashed. */
export function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical)}]`;
  if (value === null || typeof value !== 'object') return JSON.stringify(value);
  const keys = Object.keys(value).filter((key) => value[key] !== undefined);
  keys.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return `{${keys.map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`)}}`;
}

export const fingerprintOf = (payload) => `sha256:${sha256(canonical(payload))}`;

/** The records of a file of complete JSON lines. */
export const readRecords = (file) =>
  fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));

/** The members of `actual` that `expected` names, which may expect one to be undefined. */
export const pick = (actual, expected) => Object.fromEntries(Object.keys(expected).map((key) => [key, actual?.[key]]));

/** The one session of the catalog. */
export async function onlySession() {
  const sessions = await zarvick.listSessionCatalog();
  assert.equal(sessions.length, 1);
  return sessions[0];
}

/** The given columns of every event, in the order in which a session lists them. */
export const eventRows = (box, columns = 'role, kind, text') =>
  box.rows(`SELECT ${columns} FROM session_events ORDER BY ts_ms, id`);

export const prompts = (box) => box.column('SELECT prompt FROM history ORDER BY timestamp_ms, id');

/** Syncs in another process, and answers the lines that it printed to standard error. */
export async function syncWarnings(box) {
  const { code, stderr } = await box.spawn('await zarvick.sync();').done;
  assert.equal(code, 0, stderr);
  return stderr.split('\n').filter(Boolean);
}

/** Makes the next sync sweep although no file of the source under test has changed. */
export function provokeSweep(box) {
  fs.mkdirSync(box.path('.claude'), { recursive: true });
  box.append('.claude/history.jsonl', '\n');
}

/** Checks that a further sweep over the same files touches no row. */
export async function assertSweepChangesNothing(box) {
  const before = box.dump();
  provokeSweep(box);
  await zarvick.sync();
  assert.deepEqual(box.dump(), before);
}

/** The candidates that discovery finds for the source, whether or not they can be read, as their locators. */
export async function discoveredPaths(source) {
  const { sessions, diagnostics } = await zarvick.discoverSessions({ sources: [source] });
  return [...sessions.map(({ rawPath }) => rawPath), ...diagnostics.map(({ locator }) => locator)].sort();
}

const isOrIsCausedBy = (text, error) => text === error || text.startsWith(`${error}: `);

/**
 * One sync over many bad files, each of which must be refused with its own error, and over the seeded session, which
 * must be stored all the same. A case is [content, error]; the error may be followed by its causes.
 * `write(box, content, index)` puts one file in place and answers its locator.
 */
export function checkRefusals({ source, name, seed, write, cases }) {
  test(`${source}: each bad file is refused with its own error and costs only itself`, async (t) => {
    const box = sandbox(t);
    const sessionId = seed(box);
    const locators = cases.map(([content], index) => write(box, content, index));
    const warnings = await syncWarnings(box);
    cases.forEach(([, error], index) => {
      const prefix = `${name} ${locators[index]}: `;
      const printed = warnings.find((line) => line.startsWith(prefix))?.slice(prefix.length) ?? 'nothing';
      assert.ok(isOrIsCausedBy(printed, error), `case ${index}: expected "${error}", printed "${printed}"`);
    });
    assert.deepEqual(box.column(`SELECT DISTINCT session_id FROM session_events WHERE source = '${source}'`), [
      sessionId,
    ]);
  });
}

/**
 * Registers the tests that every plugin shares. In the callbacks, `file` is the seeded session's raw path.
 *
 * source, name, versionTag   its id, the name that starts its failure lines, and its normaliser's version
 * seed(box)                  writes one session and answers its id
 * events, prompts            every stored [role, kind, text] and prompt, in order
 * toolCalls                  every [name, target, is_error]; none by default
 * session, shallow           members of the catalog row after a sync, and after a discovery alone
 * usage                      members of the session's usage, if the source records any
 * fingerprint(box, file)     the exact fingerprint of a capture
 * grow(box, file)            adds a prompt to the session, and answers its text
 * corrupt(box, file), error  makes the session unreadable (by default, overwrites the file), and the error's pattern
 * tear(box, file), partial   leaves a write unfinished (by default, half a line). `partial` is the code of hydration's
 *                            diagnostic, or the pattern of its error; leave it out if the source has no such state
 * remove(box, file)          makes the session vanish (by default, removes the file)
 * retires                    false if a vanished session stays in the store
 */
export function checkPlugin(plugin) {
  const spec = {
    toolCalls: [],
    retires: true,
    corrupt: (box, file) => box.write(file, 'not JSON\n'),
    tear: (box, file) => box.append(file, '{"type":"unfini'),
    remove: (box, file) => box.remove(file),
    ...plugin,
  };
  for (const [title, check] of Object.entries(CHECKS)) {
    if (check === keepsRowsWhileTorn && !spec.partial) continue;
    test(`${spec.source}: ${title}`, (t) => {
      const box = sandbox(t);
      return check(spec, box, { source: spec.source, sessionId: spec.seed(box) });
    });
  }
}

function assertRows(spec, box) {
  assert.deepEqual(eventRows(box), spec.events);
  assert.deepEqual(prompts(box), spec.prompts);
  assert.deepEqual(box.rows('SELECT name, target, is_error FROM tool_calls ORDER BY id'), spec.toolCalls);
}

async function assertSession(expected, key, discoveryState) {
  const members = { ...key, discoveryState, ...expected };
  const session = await onlySession();
  assert.deepEqual(pick(session, members), members);
  return session;
}

async function synced() {
  await zarvick.sync();
  return (await onlySession()).rawPath;
}

async function storesTheSession(spec, box, key) {
  assert.deepEqual(await syncWarnings(box), []);
  assertRows(spec, box);
  await assertSession(spec.session, key, 'full');
  const { usage } = await zarvick.getSessionUsage(key.source, key.sessionId);
  assert.deepEqual(spec.usage ? pick(usage, spec.usage) : usage, spec.usage);

  const before = box.dump();
  provokeSweep(box);
  await zarvick.sync();
  assert.deepEqual(box.dump(), before);
}

async function hydratesWhatWasDiscovered(spec, box, key) {
  const { diagnostics } = await zarvick.discoverSessions({ sources: [spec.source] });
  assert.deepEqual(diagnostics, []);
  const { rawPath } = await assertSession(spec.shallow, key, 'shallow');
  assert.deepEqual(eventRows(box), []);

  const { status, indexedThrough } = await zarvick.hydrateSession(key);
  assert.equal(status, 'hydrated');
  assert.equal(indexedThrough.sourceStamp, `${spec.versionTag}:${spec.fingerprint(box, rawPath)}`);
  assertRows(spec, box);
  await assertSession(spec.session, key, 'full');
  assert.equal((await zarvick.hydrateSession(key)).status, 'unchanged');
}

async function followsGrowth(spec, box) {
  const added = spec.grow(box, await synced());
  await zarvick.sync();
  assert.deepEqual(prompts(box), [...spec.prompts, added]);
  assert.ok((await zarvick.search(added)).length > 0);
}

async function keepsRowsWhileCorrupt(spec, box, key) {
  spec.corrupt(box, await synced());
  const [warning = 'nothing'] = (await syncWarnings(box)).filter((line) => line.startsWith(`${spec.name} `));
  assert.match(warning, spec.error);
  await assert.rejects(zarvick.hydrateSession(key), spec.error);
  assertRows(spec, box);
}

async function keepsRowsWhileTorn(spec, box, key) {
  spec.tear(box, await synced());
  await syncWarnings(box);
  if (spec.partial instanceof RegExp) {
    await assert.rejects(zarvick.hydrateSession(key), spec.partial);
  } else {
    const { diagnostics } = await zarvick.hydrateSession(key);
    assert.ok(diagnostics.some(({ code }) => code === spec.partial));
  }
  assertRows(spec, box);
}

async function followsRemoval(spec, box, key) {
  spec.remove(box, await synced());
  await assert.rejects(zarvick.hydrateSession(key), coded('SESSION_SOURCE_UNAVAILABLE'));
  assert.deepEqual(await syncWarnings(box), []);
  if (!spec.retires) return assertRows(spec, box);
  assert.deepEqual(Object.values(box.dump()).flat(), []);
}

const CHECKS = {
  'a sync stores the session, and the next changes nothing': storesTheSession,
  'discovery lists the session, and hydration stores it under its exact stamp': hydratesWhatWasDiscovered,
  'a session that has grown is read again': followsGrowth,
  'a session that has become unreadable is reported and keeps its rows': keepsRowsWhileCorrupt,
  'a session that is being written keeps its rows': keepsRowsWhileTorn,
  'a session that has vanished is followed': followsRemoval,
};
