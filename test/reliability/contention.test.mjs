// Processes and worker threads use one store at once while a transcript grows.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { test } from 'node:test';
import { setTimeout } from 'node:timers/promises';
import { Worker } from 'node:worker_threads';

import { transcript } from '../fixtures/claude.mjs';
import { seedSources } from '../support/every-source.mjs';
import { Random } from '../support/random.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { assertContent, assertIntact, contentOf, EFFORT, SEED } from '../support/soundness.mjs';
import { modulePath, zarvick } from '../support/zarvick.mjs';

// Each user's function is sent as source text, and called again and again. Any rejection ends it with a failure.
const USERS = {
  syncing: (zarvick) => zarvick.sync(),

  discovering: (zarvick) => zarvick.discoverSessions(),

  hydrating: (zarvick) => zarvick.hydrateSession({ source: 'claude', sessionId: 'growing' }),

  async reading(zarvick) {
    const { events } = await zarvick.getSessionEventsPage('growing', { source: 'claude', limit: 1000 });
    if (new Set(events.map((event) => event.eventUid)).size !== events.length) throw new Error('an event is doubled');
    await Promise.all([
      zarvick.search('apples'),
      zarvick.getSessionUsage('claude', 'growing'),
      zarvick.listSessionCatalog(),
    ]);
  },

  async draining(zarvick) {
    const { position } = JSON.parse(await zarvick.sessionStoreCall('changes', '{"consumer":"reader","limit":50}'));
    await zarvick.sessionStoreCall('commit_changes', JSON.stringify({ consumer: 'reader', position }));
  },

  async exporting(zarvick) {
    const ask = async (request) => JSON.parse(await zarvick.historyExport(JSON.stringify(request)));
    const selection = { all_sources: true, sources: [], sessions: [], kinds: ['session_event'], excluded_sessions: [] };
    const limits = { max_batch_records: 100, max_batch_bytes: 1 << 20, max_scan_records: 100 };
    let { cursor, snapshot_id } = await ask({
      operation: 'create_export',
      selection,
      limits,
      ttl_ms: 600_000,
      now_ms: Date.now(),
    });
    while (cursor) cursor = (await ask({ operation: 'export_page', cursor, now_ms: Date.now() })).next_cursor;
    await ask({ operation: 'close_export', snapshot_id });
  },
};

/** The body of an async function that uses the store until the file `stop` appears. */
function usingUntil(stop, name) {
  const source = String(USERS[name]);
  const use = source.startsWith('async') ? `({ ${source} }).${name}` : source;
  return `do { await (${use})(zarvick); await require('node:timers/promises').setTimeout(5); }
          while (!require('node:fs').existsSync(${JSON.stringify(stop)}));`;
}

async function inProcess(box, body) {
  const { code, stderr } = await box.spawn(body).done;
  assert.equal(code, 0, stderr);
}

function inWorker(body) {
  const script = `const zarvick = require(${JSON.stringify(modulePath)}); (async () => { ${body} })();`;
  return once(new Worker(script, { eval: true }), 'exit');
}

test('no row is lost or doubled, and no call fails', async (t) => {
  const box = sandbox(t);
  seedSources(box);
  const growing = transcript('growing').user('Count the apples');
  let written = growing.text.length;
  growing.write(box);
  await zarvick.sync();
  for (let turn = 0; turn < 40 * EFFORT; turn++) {
    growing.tool(`toolu-${turn}`, 'Bash', { command: 'ls' }).assistant(`${turn} apples.`).user(`Count again, ${turn}`);
  }

  const bodies = Object.keys(USERS).map((name) => usingUntil(box.path('stop'), name));
  const users = Promise.allSettled(bodies.flatMap((body) => [inProcess(box, body), inWorker(body)]));
  const random = new Random(SEED);
  for (const whole = growing.text; written < whole.length; await setTimeout(25)) {
    box.append(growing.file, whole.slice(written, (written += random.between(1, 1500))));
  }
  box.write('stop', '');
  assert.deepEqual(
    (await users).filter(({ status }) => status === 'rejected'),
    [],
  );

  // A session's stamp is that of the call which read it last, so both stores end with the same calls on one more line.
  growing.user('That will do').write(box);
  const calm = box.path('calm/zarvick.db');
  for (const dbPath of [box.dbPath, calm]) {
    await zarvick.sync({ dbPath });
    await zarvick.hydrateSession({ dbPath, source: 'claude', sessionId: 'growing' });
  }
  assertIntact(box.dbPath);
  assertContent(box.dbPath, contentOf(calm));
});
