import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { sqlite } from './sqlite.mjs';
import { modulePath } from './zarvick.mjs';

const KEPT_VARIABLES = /^(PATH|LD_PRELOAD|[A-Z]+SAN_OPTIONS|ZARVICK_TEST_.*|NODE_TEST_CONTEXT)$/;
const TEMPORARY_ROOT = fs.realpathSync(os.tmpdir());

/** The records as JSON lines; a text stands as it is. */
export function jsonl(...records) {
  const line = (record) => (typeof record === 'string' ? record : JSON.stringify(record));
  return records
    .flat()
    .map((record) => `${line(record)}\n`)
    .join('');
}

/** A throwaway home directory, and the store that the module keeps in it by default. */
export class Sandbox {
  constructor() {
    this.home = fs.mkdtempSync(path.join(TEMPORARY_ROOT, 'zarvick-'));
    this.dbPath = this.path('.local/share/zarvick/zarvick.db');
  }

  /** Where the sync state of the store at `dbPath` is kept. */
  get statePath() {
    return `${this.dbPath}.sync-state.json`;
  }

  /** Makes this the process's home and drops every variable that could lead the module out of it. */
  enter() {
    for (const name of Object.keys(process.env)) {
      if (!KEPT_VARIABLES.test(name)) delete process.env[name];
    }
    process.env.HOME = this.home;
    return this;
  }

  destroy() {
    fs.rmSync(this.home, { recursive: true, force: true });
  }

  /** Paths are relative to the home, or absolute. */
  path(...parts) {
    return path.resolve(this.home, ...parts);
  }

  /** Writes a text, a Buffer or (as JSON) any other value, and answers the file's path. */
  write(file, content) {
    const target = this.path(file);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(
      target,
      typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content),
    );
    return target;
  }

  append(file, content) {
    fs.appendFileSync(this.path(file), content);
  }

  remove(file) {
    fs.rmSync(this.path(file), { recursive: true });
  }

  /** Runs a script on the store and answers the rows of its query. */
  sql(script) {
    return sqlite(this.dbPath, script);
  }

  /** The same rows, each as the list of its values. */
  rows(query) {
    return this.sql(query).map(Object.values);
  }

  /** The first column of each row. */
  column(query) {
    return this.rows(query).map(([value]) => value);
  }

  /** Every row, revision included, of the tables that hold sessions: equal before and after means "nothing changed". */
  dump() {
    const tables = [
      'sessions',
      'session_events',
      'tool_calls',
      'file_edits',
      'session_markers',
      'history',
      'session_relationships',
    ];
    return Object.fromEntries(tables.map((table) => [table, this.sql(`SELECT * FROM ${table} ORDER BY 1, 2, 3`)]));
  }

  /**
   * Runs the body of an async function in another Node process, where `zarvick` is the module.
   * `done` resolves with its { code, signal, stdout, stderr }.
   */
  spawn(body, env = {}) {
    const script = `const zarvick = require(${JSON.stringify(modulePath)}); (async () => { ${body} })();`;
    const child = spawn(process.execPath, ['-e', script], { env: { ...process.env, HOME: this.home, ...env } });
    const output = { stdout: '', stderr: '' };
    for (const stream of ['stdout', 'stderr']) child[stream].on('data', (chunk) => (output[stream] += chunk));
    const done = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal, ...output })));
    return { child, done };
  }
}

/** A fresh sandbox, entered for the rest of the test `t`. Tests of one file must not run side by side. */
export function sandbox(t) {
  const box = new Sandbox().enter();
  t.after(() => box.destroy());
  return box;
}
