// `node bench/intake-memory.mjs [megabytes]`: the peak memory of a process that applies one request of about that
// many megabytes (45 by default) to applySourceEvidence and one to applySourceObservations, each in a child process
// of its own, in a throwaway home with an emptied environment. The request is written to a file beforehand, so that
// the child holds only its text before the call. ZARVICK_TEST_MODULE names another build to measure.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SELF = fileURLToPath(import.meta.url);
/** Room for the revision, which the child writes over these spaces once it knows it. */
const REVISION_ROOM = ' '.repeat(64);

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
function eventRequest(bytes) {
  const head = {
    ...SESSION,
    ...CONNECTOR,
    expected_revision: REVISION_ROOM,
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

const REQUESTS = {
  evidence: { name: 'applySourceEvidence', make: eventRequest },
  observations: { name: 'applySourceObservations', make: observationRequest },
};

/** In the child: reads the request, then answers the peak memory of the call beside the process's before it. */
async function measure(kind, file) {
  const { zarvick } = await import('../test/support/zarvick.mjs');
  const call = async (name, request) => JSON.parse(await zarvick[name](JSON.stringify(request)));
  const bytes = fs.readFileSync(file);
  if (kind === 'evidence') {
    await call('applySourceObservations', { ...CONNECTOR, observations: [SESSION] });
    const { revision } = await call('getSourceObservation', { ...SESSION, ...CONNECTOR });
    const room = bytes.indexOf(REVISION_ROOM);
    bytes.write(`${revision}"`.padEnd(REVISION_ROOM.length + 1), room);
  }
  let text = bytes.toString();
  fs.rmSync(file);
  global.gc();
  const beforeKiB = process.resourceUsage().maxRSS;
  const started = performance.now();
  await zarvick[REQUESTS[kind].name](text);
  const ms = performance.now() - started;
  const requestMB = text.length / 1e6;
  text = null;
  return { requestMB, beforeMiB: beforeKiB / 1024, peakMiB: process.resourceUsage().maxRSS / 1024, ms };
}

function runChild(kind, megabytes) {
  const home = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), 'zarvick-intake-'));
  try {
    const file = path.join(home, 'request.json');
    fs.writeFileSync(file, REQUESTS[kind].make(megabytes * 1e6));
    const module = process.env.ZARVICK_TEST_MODULE ? { ZARVICK_TEST_MODULE: process.env.ZARVICK_TEST_MODULE } : {};
    const env = { PATH: process.env.PATH, HOME: home, ...module };
    const output = execFileSync(process.execPath, ['--expose-gc', SELF, '--child', kind, file], { env });
    return JSON.parse(output);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--child') {
  const [kind, file] = process.argv.slice(3);
  process.stdout.write(JSON.stringify(await measure(kind, file)));
} else {
  const megabytes = Number(process.argv[2] ?? 45);
  for (const kind of Object.keys(REQUESTS)) {
    const { requestMB, beforeMiB, peakMiB, ms } = runChild(kind, megabytes);
    console.log(
      `${REQUESTS[kind].name}: request ${requestMB.toFixed(1)} MB, peak ${peakMiB.toFixed(0)} MiB ` +
        `(${(peakMiB - beforeMiB).toFixed(0)} MiB above the process before the call), ${(ms / 1000).toFixed(1)} s`,
    );
  }
}
