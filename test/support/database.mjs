// For the sources that keep their sessions in SQLite.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import test from 'node:test';
import { syncWarnings } from './plugin.mjs';
import { sandbox } from './sandbox.mjs';

export const hex = (text) => Buffer.from(text).toString('hex');

/** The id under which a session of a database with this label is stored. */
export const sessionIdOf = (nativeId, label = 'default') => `${label}:${hex(nativeId)}`;

export const storedSessions = (box) => box.column('SELECT session_id FROM sessions ORDER BY 1');

/** Runs the script as an assistant that stays connected until the test ends. */
export async function holdOpen(t, file, script) {
  const child = spawn('sqlite3', ['-bail', file]);
  t.after(() => child.stdin.end());
  child.stdin.write(`.output /dev/null\n${script}\n.output\nSELECT 'ready';\n`);
  await once(child.stdout, 'data');
}

/**
 * An assistant that stays connected until the test ends, or until `close()` resolves: `run(script)` resolves once the
 * script has run. `kill()` ends it at once, as a crash would, without a checkpoint. `env` is added to the environment,
 * as a shim that kills it on its way is (`runUntilKilled(script)` answers the signal that ended it in that script).
 */
export function connectedWriter(t, file, env = {}) {
  const child = spawn('sqlite3', ['-bail', file], { env: { ...process.env, ...env } });
  const exited = once(child, 'close');
  t.after(() => child.stdin.end());
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  let scripts = 0;
  const run = async (script) => {
    const ready = `ready ${++scripts}`;
    child.stdin.write(`.output /dev/null\n${script}\n.output\nSELECT '${ready}';\n`);
    while (!output.includes(ready)) await once(child.stdout, 'data');
  };
  const runUntilKilled = async (script) => {
    child.stdin.write(`.output /dev/null\n${script}\n`);
    const [, signal] = await exited;
    return signal;
  };
  const close = async () => {
    child.stdin.end();
    await exited;
  };
  const kill = async () => {
    child.kill('SIGKILL');
    await exited;
  };
  return { run, runUntilKilled, close, kill };
}

/**
 * One sync over many bad sessions, each of which must be reported with its own error, and over the seeded one, which
 * must be stored all the same. A case is [content, error]; `write(box, nativeId, content)` puts one session in place.
 */
export function checkSessionRefusals({ source, name, seed, write, cases }) {
  test(`${source}: each bad session is refused with its own error and costs only itself`, async (t) => {
    const box = sandbox(t);
    const sessionId = seed(box);
    cases.forEach(([content], index) => write(box, `bad-${index}`, content));
    const warnings = await syncWarnings(box);
    cases.forEach(([, error], index) => {
      const line = `${name} ${sessionIdOf(`bad-${index}`)}: ${error}`;
      assert.ok(
        warnings.some((printed) => `${printed}: `.startsWith(`${line}: `)),
        `expected "${line}" in\n${warnings.join('\n')}`,
      );
    });
    assert.deepEqual(box.column('SELECT DISTINCT session_id FROM session_markers'), [sessionId]);
  });
}
