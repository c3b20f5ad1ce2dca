// Every JSON-text request is damaged at random. Each gets an answer or a coded refusal.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { seed } from '../fixtures/claude.mjs';
import { mutateJson } from '../support/mutations.mjs';
import { Random } from '../support/random.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { assertIntact, EFFORT, SEED } from '../support/soundness.mjs';
import { zarvick } from '../support/zarvick.mjs';

const call = async (name, ...args) =>
  JSON.parse(await zarvick[name](...args.slice(0, -1), JSON.stringify(args.at(-1))));

const SESSION = { source: 'claude', sessionId: 'claude-seed' };
const OBSERVED = { source: 'claude', session_id: 'observed' };
const CONNECTOR = { connector_id: 'test', connector_instance: 'default', location: 'remote' };
const PAGE = { ...SESSION, limit: 5, after: { tsMs: 1, id: 1 } };
const CREATE_EXPORT = {
  operation: 'create_export',
  selection: {
    all_sources: false,
    sources: ['claude'],
    sessions: [OBSERVED],
    kinds: ['session', 'history'],
    excluded_sessions: [OBSERVED],
  },
  limits: { max_batch_records: 10, max_batch_bytes: 65_536, max_scan_records: 100 },
  ttl_ms: 3_600_000,
  now_ms: Date.now(),
};
const OBSERVATIONS = {
  ...CONNECTOR,
  observations: [{ ...OBSERVED, cwd: '/work', last_activity_ms: 5, models: ['m'], raw_locator: 'remote:1' }],
};

const head = async () => (await call('sessionStoreCall', 'changes', { limit: 1 })).head;

async function evidence() {
  const { revision } = await call('getSourceObservation', { ...OBSERVED, ...CONNECTOR });
  const payload = { ...OBSERVED, event_uid: 'e1', ts_ms: 1, role: 'user', kind: 'text', text: 'hello' };
  const records = [{ kind: 'session_event', payload, record_id: 'r1' }];
  return {
    ...OBSERVED,
    ...CONNECTOR,
    expected_revision: revision,
    source_stamp: 's',
    source_bytes: 5,
    covered_kinds: ['session_event'],
    records,
  };
}

async function freshExport() {
  await call('historyExport', { operation: 'expire_exports', now_ms: 2 ** 53, limit: 32 });
  return call('historyExport', CREATE_EXPORT);
}

const gitRequest = {
  repo: '.',
  ...SESSION,
  dbPath: '.local/share/zarvick/zarvick.db',
  prUrl: 'https://github.com/a/b/pull/1',
};

/** [function and leading arguments, a valid request]. */
const REQUESTS = [
  ...['markers', 'requests', 'user_turns'].map((operation) => [['sessionStoreCall', operation], () => PAGE]),
  ...['usage_summary', 'capabilities'].map((operation) => [['sessionStoreCall', operation], () => SESSION]),
  [
    ['sessionStoreCall', 'changes'],
    async () => ({ from: await head(), kinds: ['session'], session: SESSION, limit: 5 }),
  ],
  [['sessionStoreCall', 'commit_changes'], async () => ({ consumer: 'reader', position: await head() })],
  [['historyExport'], () => freshExport().then(() => CREATE_EXPORT)],
  [
    ['historyExport'],
    async () => ({ operation: 'export_page', cursor: (await freshExport()).cursor, now_ms: Date.now() }),
  ],
  [['historyExport'], async () => ({ operation: 'close_export', snapshot_id: (await freshExport()).snapshot_id })],
  [['historyExport'], () => ({ operation: 'expire_exports', now_ms: 5, limit: 5 })],
  [['applySourceObservations'], () => OBSERVATIONS],
  [['getSourceObservation'], () => ({ ...OBSERVED, ...CONNECTOR })],
  [['applySourceEvidence'], evidence],
  [['linkGitCommit'], () => gitRequest],
];

test('a damaged request is answered or refused with a code', async (t) => {
  // Two levels down, so that a request's "../../x" stays inside the sandbox.
  const box = sandbox(t);
  process.env.HOME = box.path('a/b');
  box.write('a/b/README', '');
  process.chdir(process.env.HOME);
  t.after(() => process.chdir('/'));
  execFileSync('sh', [
    '-c',
    'git init -q && git config user.name A && git config user.email a@b && git commit -qm First --allow-empty',
  ]);
  process.env.CLAUDE_CONFIG_DIR = box.path('.claude');
  seed(box);
  const { databasePath } = await zarvick.sync();
  const random = new Random(SEED);

  for (const [[name, ...leading], validRequest] of REQUESTS) {
    await zarvick[name](...leading, JSON.stringify(await validRequest()));
    for (let round = 0; round < 30 * EFFORT; round++) {
      const valid = JSON.stringify(await validRequest());
      const text = round % 10 === 0 ? valid.slice(0, random.between(0, valid.length)) : mutateJson(valid, random);
      await zarvick[name](...leading, text).catch((error) => {
        assert.match(error.message, /^TOVANIHISTORY_NATIVE::(?!WORKER_FAILED)/, text);
      });
    }
  }
  assertIntact(databasePath);
});
