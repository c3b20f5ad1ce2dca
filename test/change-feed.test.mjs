import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { test } from 'node:test';

import { transcript } from './fixtures/claude.mjs';
import { edgeRow, inserts, promptRows, storeWith } from './support/rows.mjs';
import { sandbox } from './support/sandbox.mjs';
import { coded, storeCall, zarvick } from './support/zarvick.mjs';

const TABLES = {
  session: 'sessions',
  session_event: 'session_events',
  tool_call: 'tool_calls',
  file_edit: 'file_edits',
  session_marker: 'session_markers',
  relationship: 'session_relationships',
  history: 'history',
  presence: 'session_presences',
  commit_link: 'session_commit_links',
  source_observation: 'session_observations',
  observation_evidence: 'observation_evidence',
};
const KINDS = Object.keys(TABLES);

const changes = (args) => storeCall('changes', args);
const commit = (consumer, position, kinds) => storeCall('commit_changes', { consumer, position, kinds });
const summary = (page) => page.changes.map((c) => `${c.revision} ${c.op} ${c.kind} ${c.recordKey}`);

/** The statements that insert one row of every kind. */
function wholeSession(session_id) {
  return inserts({
    ...Object.fromEntries(Object.values(TABLES).map((table) => [table, [{ session_id }]])),
    session_relationships: [edgeRow(session_id, 'agent')],
    history: [{ session_id, prompt: `"${session_id}" é` }],
    session_presences: [{ session_id, location: 'local' }],
    session_commit_links: [{ session_id, commit_sha: 'abc' }],
  });
}

/** A consumer that keeps nothing between pages but its copy of the records and its committed cursor. */
class Mirror {
  records = new Map();

  async applyPage() {
    const page = await changes({ consumer: 'mirror', limit: 8 });
    for (const { op, key, kind, columns } of page.changes) {
      if (op === 'upsert') this.records.set(JSON.stringify(key), { kind, columns });
      else this.records.delete(JSON.stringify(key));
    }
    await commit('mirror', page.position);
    return page.done;
  }

  async assertCatchesUpWith(box) {
    while (!(await this.applyPage()));
    for (const [kind, table] of Object.entries(TABLES)) {
      const copied = [...this.records.values()].filter((record) => record.kind === kind).map(({ columns }) => columns);
      const stored = box.sql(`SELECT * FROM ${table}`).map(({ revision, raw_facts_version, ...columns }) => columns);
      assert.deepEqual(new Set(copied), new Set(stored), kind);
    }
  }
}

test('paging while every kind is inserted, changed, re-keyed and deleted yields an exact copy', async (t) => {
  const box = await storeWith(t, {}, ['a', 'b', 'c'].map(wholeSession).join(''));
  const mirror = new Mirror();
  const writes = [
    "UPDATE sessions SET title = 'renamed'; UPDATE history SET project = '/p'",
    wholeSession('d'),
    "UPDATE session_events SET event_uid = 'moved' WHERE session_id = 'a'; UPDATE history SET timestamp_ms = 2",
    Object.values(TABLES)
      .map((table) => `DELETE FROM ${table} WHERE rowid = 2;`)
      .join(''),
    wholeSession('b'),
    "DELETE FROM sessions WHERE session_id = 'c'",
  ];
  for (const write of writes) {
    await mirror.applyPage();
    box.sql(write);
  }
  await mirror.assertCatchesUpWith(box);

  box.sql(
    Object.values(TABLES)
      .map((table) => `DELETE FROM ${table};`)
      .join(''),
  );
  await mirror.assertCatchesUpWith(box);
});

test('paging while syncs add, extend and rewrite sessions yields an exact copy', async (t) => {
  const box = sandbox(t);
  const mirror = new Mirror();
  const edited = transcript('one').user('Fix the cart').tool('edit', 'Edit', { file_path: '/cart.js' });
  const writes = [
    () => edited.write(box),
    () => transcript('two').user('Explain the cart').assistant('It adds up prices.').write(box),
    () => edited.assistant('Fixed.').user('Thanks').write(box),
    () => transcript('one').user('Leave the cart alone').assistant('As you wish.').write(box),
  ];
  for (const write of writes) {
    write();
    await Promise.all([zarvick.sync(), mirror.records.size > 0 && mirror.applyPage()]);
    await mirror.applyPage();
  }
  await mirror.assertCatchesUpWith(box);
});

test('a page is this text', async (t) => {
  const history = [
    { prompt: 'kept', source: 'vibe', session_id: null, git_branch: Buffer.from([0, 255]) },
    { prompt: 'gone', source: 'other', timestamp_ms: 1 },
  ];
  const box = await storeWith(t, { history });
  box.sql("UPDATE change_feed_store SET epoch = -1; DELETE FROM history WHERE prompt = 'gone'");
  const head = { epoch: 'ffffffffffffffff', revision: 3 };
  const expected = {
    changes: [
      {
        kind: 'history',
        source: 'mistral-vibe',
        sourceName: 'vibe',
        sessionId: '',
        recordKey: '[1,"kept"]',
        key: ['history', 'vibe', 1, 'kept'],
        revision: 1,
        op: 'upsert',
        columns: {
          git_branch: [0, 255],
          id: 1,
          project: null,
          prompt: 'kept',
          prompt_hash: null,
          session_id: null,
          source: 'vibe',
          timestamp_ms: 1,
        },
      },
      {
        kind: 'history',
        source: null,
        sourceName: 'other',
        sessionId: '',
        recordKey: '[1,"gone"]',
        key: ['history', 'other', 1, 'gone'],
        revision: 3,
        op: 'delete',
        columns: null,
      },
    ],
    position: head,
    head,
    done: true,
    consumer: null,
  };
  assert.equal(await zarvick.sessionStoreCall('changes', '{}'), JSON.stringify(expected));

  box.sql(`UPDATE evidence_tombstones SET record_key = 'no "array"'`);
  await assert.rejects(
    changes(),
    coded('DATABASE_QUERY_FAILED', /^change feed: history tombstone record key "no \\"array\\"" is not a JSON array/),
  );
});

test('only real changes move the feed', async (t) => {
  const box = await storeWith(t, { sessions: [{}], session_events: [{}] });
  const steps = [
    ['UPDATE session_events SET text = text, raw_facts_version = 2', []],
    ["UPDATE session_events SET event_uid = 'f'", ['3 delete session_event e1', '4 upsert session_event f']],
    [`DELETE FROM session_events; ${inserts({ session_events: [{ event_uid: 'f' }] })}`, ['6 upsert session_event f']],
    [inserts({ session_presences: [{ location: 'local' }] }), ['7 upsert session s', '8 upsert presence local']],
    ["UPDATE session_presences SET source_stamp = 'new'", ['9 upsert presence local']],
  ];
  for (const [write, expected] of steps) {
    const { head } = await changes();
    box.sql(write);
    assert.deepEqual(summary(await changes({ from: head })), expected, write);
  }
});

test('a page is done exactly when nothing follows it, also at the largest limit', async (t) => {
  await storeWith(
    t,
    {},
    `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001)
    INSERT INTO session_presences (source, session_id, location) SELECT 'claude', i, 'local' FROM n;
    ${inserts({ sessions: [{}] })}`,
  );
  const {
    head,
    changes: [first],
  } = await changes({ limit: 1 });
  const at = (revision) => ({ epoch: head.epoch, revision });
  const outcome = async (args) => {
    const page = await changes({ kinds: ['presence'], ...args });
    return [page.changes.length, page.done, page.position];
  };
  const revisionOf = (count) => first.revision + 2 * (count - 1); // A presence also ticks the clock for its session.

  assert.deepEqual(await outcome({}), [1000, false, at(revisionOf(1000))]);
  assert.deepEqual(await outcome({ limit: 10000 }), [10000, false, at(revisionOf(10000))]);
  assert.deepEqual(await outcome({ limit: 10000, from: at(revisionOf(1)) }), [10000, true, head]);
  assert.deepEqual(await outcome({ limit: 2, from: at(revisionOf(9999)) }), [2, true, head]);
  assert.deepEqual(await outcome({ from: head }), [0, true, head]);
  assert.deepEqual(await outcome({ kinds: [] }), [0, true, head]);
});

test("a session filter takes the session's own changes, deletions included", async (t) => {
  await storeWith(t, {}, `${wholeSession('a')} ${wholeSession('b')} DELETE FROM tool_calls;`);
  const page = await changes({ session: { source: 'claude', sessionId: 'b' } });
  assert.deepEqual(page.changes.map(({ kind }) => kind).sort(), [...KINDS].sort());
  assert.ok(page.changes.every(({ sessionId }) => sessionId === 'b'));
});

test('a cursor only moves forwards, survives the process and belongs to one set of kinds', async (t) => {
  const box = await storeWith(t, { history: promptRows('a', 'b', 'c') });
  const { epoch } = (await changes()).head;
  const kinds = ['history', 'session', 'history'];
  const committed = await commit('c"1', { epoch: epoch.toUpperCase(), revision: 2 }, kinds);
  assert.deepEqual(committed, { consumer: 'c"1', cursor: { epoch, revision: 2 } });
  assert.equal((await commit('c"1', { epoch, revision: 1 }, kinds)).cursor.revision, 2);

  const ARGS = JSON.stringify({ consumer: 'c"1', kinds: ['session', 'history'] });
  const { done } = box.spawn("console.log(await zarvick.sessionStoreCall('changes', process.env.ARGS));", { ARGS });
  assert.deepEqual(summary(JSON.parse((await done).stdout)), ['3 upsert history [1,"c"]']);

  const mismatch = coded(
    'CONSUMER_KINDS_MISMATCH',
    'changes_since: consumer "c\\"1" is bound to kinds [session,history] but this drain reports [*]; ' +
      "a cursor is a position in one kind set's stream, use another consumer name for another filter",
  );
  await assert.rejects(changes({ consumer: 'c"1' }), mismatch);
  await assert.rejects(commit('c"1', { epoch, revision: 3 }), mismatch);
});

test('positions of a replaced or reset store are refused, and a fresh drain mends the cursor', async (t) => {
  const box = await storeWith(t, { history: [{}], consumer_cursors: [{ name: 'c', revision: 9 }] });
  box.sql('UPDATE change_feed_store SET epoch = -3');
  const advice = 'the database was reset or replaced, resync from Watermark::START';
  const foreign = coded(
    'WATERMARK_AHEAD_OF_STORE',
    'changes_since: watermark 1 was not issued by this store ' +
      `(epoch 31, this store's is 18446744073709551613); ${advice}`,
  );
  await assert.rejects(changes({ from: { epoch: '1f', revision: 1 } }), foreign);
  await assert.rejects(commit('c', { epoch: '1f', revision: 1 }), foreign);
  await assert.rejects(
    changes({ consumer: 'c' }),
    coded('WATERMARK_AHEAD_OF_STORE', `changes_since: watermark 9 is ahead of the store head 1; ${advice}`),
  );

  await commit('c', (await changes({ consumer: 'c', from: 'start' })).position);
  assert.deepEqual(box.column('SELECT revision FROM consumer_cursors'), [1]);
});

test('when a table gains a column, the rows that have a value in it are sent again', async (t) => {
  const box = await storeWith(t, { tool_calls: [{}, {}, {}], sessions: [{}] });
  const resent = async (script) => {
    const { head } = await changes();
    box.sql(script);
    return (await changes({ from: head })).changes.map(({ revision, recordKey }) => `${revision} ${recordKey}`);
  };
  const addColumn = 'ALTER TABLE tool_calls ADD COLUMN cost INTEGER; UPDATE tool_calls SET cost = 1 WHERE id <> 2';
  assert.deepEqual(await resent(addColumn), ['5 t1', '6 t3']);
  assert.deepEqual(await resent('UPDATE tool_calls SET cost = 2 WHERE id = 2'), ['7 t2'], 'the trigger knows it');
  const forgetColumns = 'UPDATE change_feed_store SET export_schema_digest = NULL';
  assert.deepEqual(await resent(forgetColumns), ['8 s', '9 t1', '10 t2', '11 t3']);
});

test('a digest that still counted the parser version resends nothing, and a restamp never overflows', async (t) => {
  const box = await storeWith(t, { session_events: [{ raw_facts_version: 1 }] });
  const columns = box.rows("SELECT name, type FROM pragma_table_info('session_events') WHERE name <> 'revision'");
  const text = JSON.stringify(['tovanihistory-change-feed-export-schema-v2', columns]);
  const digest = createHash('sha256').update(text).digest('hex');
  const { head } = await changes();
  box.sql(`
    UPDATE change_feed_store SET export_schema_digest = json_set(export_schema_digest, '$.session_event', '${digest}');
    DROP INDEX idx_history_revision;`);
  assert.deepEqual((await changes()).head, head);

  box.sql(`
    UPDATE change_feed_store SET export_schema_digest = NULL;
    UPDATE observation_clock SET version = 9223372036854775807;`);
  await assert.rejects(
    changes(),
    coded('DATABASE_OPEN_FAILED', /revision overflow while restamping an exported schema$/),
  );
});

test('retiring a kind starts a new epoch, into which only the readers of other kinds carry over', async (t) => {
  const cursors = { all: '*', listed: KINDS.toReversed().join(), retired: 'history,trajectory', some: 'history' };
  const box = await storeWith(t, {
    history: promptRows('a', 'b'),
    consumer_cursors: Object.entries(cursors).map(([name, kinds]) => ({ name, kinds })),
  });
  box.sql(`
    UPDATE change_feed_store
    SET epoch = 9223372036854775807, export_schema_digest = json_set(export_schema_digest, '$.trajectory', 'x');
    DROP INDEX idx_history_revision;`);
  const old = (revision) => ({ epoch: '7fffffffffffffff', revision });
  const page = await changes({ from: old(1), kinds: ['history'] });
  assert.deepEqual([page.changes.length, page.position], [1, { epoch: '8000000000000001', revision: 2 }]);
  const carried = box.rows('SELECT name, kinds FROM consumer_cursors ORDER BY 1');
  assert.deepEqual(carried, [
    ['listed', '*'],
    ['some', 'history'],
  ]);

  box.sql(inserts({ history: promptRows('c') }));
  await assert.rejects(changes({ from: old(3), kinds: ['history'] }), coded('WATERMARK_AHEAD_OF_STORE', /not issued/));
  await assert.rejects(changes({ from: old(1) }), coded('WATERMARK_AHEAD_OF_STORE', /not issued/));
});

test('without a store the feed is empty, a commit fails, and nothing is created', async (t) => {
  const box = sandbox(t);
  const nowhere = { epoch: '0000000000000000', revision: 0 };
  // A relative path is taken from the working directory, which must stay as empty as the home.
  const workingDirectory = process.cwd();
  process.chdir(box.home);
  t.after(() => process.chdir(workingDirectory));
  for (const dbPath of [undefined, '', ':memory:']) {
    const page = await changes({ consumer: 'c', dbPath });
    assert.deepEqual(page, { changes: [], position: nowhere, head: nowhere, done: true, consumer: 'c' });
    await assert.rejects(
      storeCall('commit_changes', { consumer: 'c', position: { epoch: '1', revision: 0 }, dbPath }),
      coded('WATERMARK_AHEAD_OF_STORE', `no database at ${dbPath ?? box.dbPath}: the position names no store`),
    );
  }
  assert.deepEqual(fs.readdirSync(box.home), []);
});

test('bad arguments are refused', async (t) => {
  await storeWith(t);
  const session = { source: 'claude', sessionId: 's' };
  const refusals = [
    ['changes', { from: 'Start' }, "from must be 'start', 'consumer' or a watermark (got 'Start')"],
    ['changes', { from: 'consumer' }, "from 'consumer' needs consumer to name the cursor"],
    ['changes', '{"from":{"epoch":"0","revision":18446744073709551615}}', /^from 'consumer' needs consumer/],
    ['changes', { from: { epoch: '1', revision: -1 } }, /data did not match any variant of untagged enum FromArgs/],
    ...['', '+1f', '0x1f', '0'.repeat(17)].map((epoch) => [
      'changes',
      { from: { epoch, revision: 0 } },
      `from.epoch must be up to 16 hex digits (got '${epoch}')`,
    ]),
    ['changes', { limit: 10001 }, 'limit must be between 1 and 10000 (got 10001)'],
    ['changes', { kinds: ['Session'] }, `kinds: unknown change kind 'Session' (expected one of ${KINDS.join(', ')})`],
    ['changes', { consumer: ' x' }, 'consumer must not be padded with whitespace'],
    ['changes', { session: { ...session, sessionId: ' ' } }, 'session.sessionId must not be empty'],
    ['changes', { session: { ...session, more: 1 } }, /unknown field `more`/],
    ['changes', { session, consumer: 'c' }, /^changes_since: ChangeQuery::session is a one-shot read/],
    ['changes', '{"limit":1,"limit":1}', /duplicate field `limit`/],
    ['commit_changes', { consumer: 'c' }, /^invalid session_store_call arguments for commit_changes: missing field/],
    ['commit_changes', { consumer: 'c', position: { epoch: '0', revision: 0 } }, /^position must be a watermark/],
  ];
  for (const [operation, args, message] of refusals) {
    const text = typeof args === 'string' ? args : JSON.stringify(args);
    await assert.rejects(zarvick.sessionStoreCall(operation, text), coded('INVALID_ARGUMENT', message), text);
  }
});
