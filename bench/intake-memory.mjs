// `node bench/intake-memory.mjs [megabytes]`: the peak memory of a process that applies one request of about that
// many megabytes (45 by default) to applySourceEvidence and one to applySourceObservations, each in a child process
// of its own, in a throwaway home with an emptied environment. ZARVICK_TEST_MODULE names another build to measure.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const MEGABYTES = Number(process.argv[2] ?? 45);
const SELF = fileURLToPath(import.meta.url);

const CONNECTOR = { location: 'remote', connector_id: 'bench', connector_instance: 'one' };
const SESSION = { source: 'codex', session_id: 'large' };

/** The JSON of a request whose list `key` holds `make(index)` until the text reaches the size, built piece by piece
 * so that the process's peak before the call is about the text. */
function requestText(head, key, bytes, make, most = Infinity) {
  const pieces = [];
  let size = 0;
  for (let index = 0; size < bytes && index < most; index++) {
    const piece = JSON.stringify(make(index));
    size += piece.length + 1;
    pieces.push(piece);
  }
  return `${JSON.stringify(head).slice(0, -1)},"${key}":[${pieces.join(',')}]}`;
}

/** Session events of the columns a connector usually fills, each about 400 bytes. */
function eventRequest(bytes, revision) {
  const head = {
    ...SESSION,
    ...CONNECTOR,
    expected_revision: revision,
    source_stamp: 'bench',
    source_bytes: bytes,
    covered_kinds: ['session_event'],
  };
  return requestText(head, 'records', bytes, (index) => ({
    kind: 'session_event',
    payload: {
      ...SESSION,
      event_uid: `event-${index}`,
      ts_ms: 1_767_000_000_000 + index,
      role: index % 2 ? 'assistant' : 'user',
      kind: 'text',
      text: `Step ${index}: price the menu again, tea ${index % 7} and coffee ${index % 5}.`,
      model: 'model-a',
      message_id: `message-${index >> 1}`,
      turn_id: `turn-${index >> 2}`,
      cwd: '/work/menu',
      provider: 'bench',
      is_sidechain: 0,
    },
  }));
}

/** The batch's bound of sessions, with what a catalog holds of each: a long prompt and a list of models. */
const MOST_OBSERVATIONS = 10_000;
function observationRequest(bytes) {
  const each = bytes / MOST_OBSERVATIONS;
  const observation = (index) => ({
    source: 'codex',
    session_id: `session-${index}`,
    cwd: `/work/project-${index % 50}`,
    title: `Session ${index}`,
    first_prompt: `Price the menu ${index}. `.repeat(Math.floor(each / 2 / 20)),
    last_activity_ms: 1_767_000_000_000 + index,
    models: Array.from({ length: Math.floor(each / 2 / 6) }, (_, model) => `m${model}`),
    raw_path: `/remote/${index}.jsonl`,
  });
  return requestText(CONNECTOR, 'observations', bytes, observation, MOST_OBSERVATIONS);
}

/** In the child: builds the request, then answers the peak memory of the call beside the process's before it. */
async function measure(kind, megabytes) {
  const { zarvick } = await import('../test/support/zarvick.mjs');
  const bytes = megabytes * 1e6;
  const call = async (name, request) => JSON.parse(await zarvick[name](JSON.stringify(request)));
  let text;
  let name;
  if (kind === 'evidence') {
    await call('applySourceObservations', { ...CONNECTOR, observations: [SESSION] });
    const { revision } = await call('getSourceObservation', { ...SESSION, ...CONNECTOR });
    [name, text] = ['applySourceEvidence', eventRequest(bytes, revision)];
  } else {
    [name, text] = ['applySourceObservations', observationRequest(bytes)];
  }
  global.gc?.();
  const beforeKiB = process.resourceUsage().maxRSS;
  const started = performance.now();
  await zarvick[name](text);
  const ms = performance.now() - started;
  const peakKiB = process.resourceUsage().maxRSS;
  return { name, requestMB: text.length / 1e6, beforeMiB: beforeKiB / 1024, peakMiB: peakKiB / 1024, ms };
}

function runChild(kind) {
  const home = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), 'zarvick-intake-'));
  try {
    const module = process.env.ZARVICK_TEST_MODULE ? { ZARVICK_TEST_MODULE: process.env.ZARVICK_TEST_MODULE } : {};
    const env = { PATH: process.env.PATH, HOME: home, ...module };
    const output = execFileSync(process.execPath, ['--expose-gc', SELF, '--child', kind, String(MEGABYTES)], { env });
    return JSON.parse(output);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--child') {
  const [kind, megabytes] = process.argv.slice(3);
  process.stdout.write(JSON.stringify(await measure(kind, Number(megabytes))));
} else {
  for (const kind of ['evidence', 'observations']) {
    const { name, requestMB, beforeMiB, peakMiB, ms } = runChild(kind);
    console.log(
      `${name}: request ${requestMB.toFixed(1)} MB, peak ${peakMiB.toFixed(0)} MiB ` +
        `(${(peakMiB - beforeMiB).toFixed(0)} MiB above the process before the call), ${(ms / 1000).toFixed(1)} s`,
    );
  }
}
