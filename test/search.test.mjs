import assert from 'node:assert/strict';
import { test } from 'node:test';

import { exactly } from './support/exactly.mjs';
import { allPages, ids, storeWith } from './support/rows.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

/** The bounds of a query's size. */
const MAX_BYTES = 8192;
const MAX_WORDS = 256;

/** Each match as "h1" (a history row) or "e1" (an event). */
const labels = (matches) =>
  matches.map((match) => `${match.matchSource === 'history' ? 'h' : 'e'}${match.id}`).join(' ');

/** A store of 9,000 events, whose columns are SQL expressions of each one's number `n`, and of `more` rows. */
async function storeOfManyEvents(t, { time, role = "'assistant'", text, project }, more = '') {
  const box = await storeWith(t);
  box.sql(`
    WITH RECURSIVE numbers(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM numbers WHERE n < 9000)
    INSERT INTO session_events (source, session_id, event_uid, ts_ms, role, kind, text, project)
    SELECT 'claude', 's', n, ${time}, ${role}, 'text', ${text}, ${project} FROM numbers; ${more}`);
  return box;
}

/** Events of both roles, the oldest 2,500 at one time, which leaves the windows that hold them unbounded. */
const TIED_OLDEST = { time: 'CASE WHEN n <= 2500 THEN 0 ELSE n / 3 END', role: "iif(n % 2, 'user', 'assistant')" };

test('an operator, a prefix or a quoted phrase makes the query an expression; else words are literal', async (t) => {
  // A paragraph that is pasted whole, as many words and bytes as a query may hold, none of them syntax.
  const paragraph = Array.from({ length: MAX_WORDS }, (_, n) => `w${n}`.padEnd(31, 'x')).join(' ');
  const prompts = [
    'red apple',
    'green apple',
    'parity-check "fails"',
    'applesauce',
    'zarvick no positive terms',
    'shipping and handling, or not',
    'warm start',
    'cache miss',
    'shipping costs',
    paragraph,
  ];
  await storeWith(t, { history: prompts.map((prompt) => ({ prompt })) });
  const refused = (pattern) => coded('DATABASE_QUERY_FAILED', pattern);
  const tooLong = (bound) => coded('INVALID_ARGUMENT', new RegExp(`^search text must be at most ${bound} \\(got`));
  const cases = [
    ['APPLE', [2, 1]],
    ['apple\u00a0red\n', [1]],
    ['apple -red', [2]],
    ['-red apple -green', []],
    // Negatives alone match nothing, whatever words a row holds.
    ['-red -green', []],
    ['-', []],
    ['parity-check', [3]],
    ['check"fails', [3]],
    ['red or green', []],
    ['NEAR(red apple)', []],
    // A quote that only opens or only closes a term is a character of a word.
    ['"apple red"', [1]],
    ['check -"fails"', []],
    ['check -"apple"', [3]],
    // Any one of these terms passes the whole query to the engine as written.
    ['red OR green', [2, 1]],
    ['warm OR miss', [8, 7]],
    ['shipping NOT costs', [6]],
    ['apple AND red', [1]],
    ['"fails"', [3]],
    ['"red apple" OR applesauce', [4, 1]],
    ['apple*', [4, 2, 1]],
    ['appl* NOT applesauce', [2, 1]],
    // In an expression, a dash is the engine's: it leaves out a column.
    ['ship* -costs', refused(/^no such column: costs$/)],
    ['-appl*', refused(/^no such column: appl$/)],
    ['"', refused(/^unterminated string$/)],
    ['AND', refused(/^fts5: syntax error near "AND"$/)],
    ['NOT shipping', refused(/^fts5: syntax error near "NOT"$/)],
    // A word is quoted with its NUL, which ends the engine's reading of the string, a negative word's too.
    ['red\0apple', refused(/^unterminated string$/)],
    ['apple -red\0apple', refused(/^unterminated string$/)],
    [paragraph, [10]],
    [Array(MAX_WORDS).fill('apple').join(' '), [2, 1]],
    [
      Array(MAX_WORDS + 1)
        .fill('apple')
        .join(' '),
      tooLong(`${MAX_WORDS} words`),
    ],
    ['a'.repeat(MAX_BYTES), []],
    ['a'.repeat(MAX_BYTES + 1), tooLong(`${MAX_BYTES} bytes`)],
  ];
  for (const [query, expected] of cases) {
    if (Array.isArray(expected)) assert.deepEqual(ids(await zarvick.search(query)), expected, query.slice(0, 40));
    else await assert.rejects(zarvick.search(query), expected, query.slice(0, 40));
  }
  await assert.rejects(
    zarvick.searchPage(
      Array(MAX_WORDS + 1)
        .fill('a')
        .join(' '),
      { rawFts: true },
    ),
    tooLong(`${MAX_WORDS} words`),
  );
});

test('only a raw expression has its syntax errors explained', async (t) => {
  await storeWith(t, { history: [{ prompt: 'red apple' }], session_events: [{ text: 'red car' }] });
  const advice =
    'Invalid raw FTS5 MATCH expression. Quote literal terms (for example, "parity-check") or remove --fts to use the default search.';
  assert.equal(labels(await zarvick.search('NEAR(red apple)', { rawFts: true })), 'h1');
  assert.equal(labels(await zarvick.search('assistant', { rawFts: true })), 'e1');
  assert.equal(labels(await zarvick.search('assistant')), '');
  for (const query of ['parity-check', '"open', 'a AND']) {
    await assert.rejects(zarvick.search(query, { rawFts: true }), coded('DATABASE_QUERY_FAILED', advice));
  }
  await assert.rejects(zarvick.search('a AND'), coded('DATABASE_QUERY_FAILED', /^fts5: syntax error/));
});

test('roles choose the tables, and a prompt that is also an event is found once', async (t) => {
  await storeWith(t, {
    history: [{ prompt: 'fix it', timestamp_ms: 1, project: '/one' }],
    session_events: [
      { role: 'user', text: '\u2003fix it\n', project: '/two' },
      { role: 'user', text: 'fix it' },
      { role: 'assistant', kind: 'thinking', text: 'a fix' },
      { role: 'tool_result', kind: 'tool_result', text: 'fix applied' },
    ],
    session_presences: [{ location: 'local' }],
  });
  const cases = [
    ['fix', {}, 'e4 e3 e2 h1'],
    ['', {}, 'e4 e3 e2 h1'],
    ['fix', { role: 'user' }, 'e2 h1'],
    ['fix', { role: 'assistant' }, 'e3'],
    ['fix', { role: 'prompt' }, 'h1'],
    ['fix two', {}, 'e1'],
    ['fix', { project: 'two' }, 'e1'],
    ['fix', { scope: 'remote' }, ''],
  ];
  for (const [query, options, expected] of cases) assert.equal(labels(await zarvick.search(query, options)), expected);

  const session = { source: 'claude', sessionId: 's' };
  exactly(await zarvick.search('fix', { role: 'assistant' }), [
    {
      id: 3,
      ...session,
      prompt: 'a fix',
      timestampMs: 3,
      locations: ['local'],
      matchSource: 'session_event',
      role: 'assistant',
      kind: 'thinking',
    },
  ]);
  exactly(await zarvick.search('one'), [
    {
      id: 1,
      ...session,
      project: '/one',
      prompt: 'fix it',
      timestampMs: 1,
      locations: ['local'],
      matchSource: 'history',
      role: 'user',
      kind: 'history',
    },
  ]);
});

test('pages pass between a prompt and an event of the same time and id', async (t) => {
  await storeWith(t, {
    history: [{ prompt: 'word' }, { prompt: 'word' }],
    session_events: [{ text: 'word' }, { text: 'word' }],
  });
  const pages = await allPages((after) => zarvick.searchPage('word', { limit: 1, after }));
  assert.deepEqual(
    pages.map((page) => labels(page.matches)),
    ['h2', 'e2', 'h1', 'e1'],
  );
  exactly(pages[0].nextCursor, { timestampMs: 2, id: 2, matchSource: 'history' });
  assert.equal(labels(await zarvick.search('word', { after: { timestampMs: 1, id: 1 } })), 'e1');
});

test('a common word or prefix gives the same answers whichever window holds them', async (t) => {
  const box = await storeOfManyEvents(t, {
    ...TIED_OLDEST,
    text: "iif(n % 10, 'common', 'other')",
    project: "CASE WHEN n % 97 = 0 THEN 'sparse' WHEN n < 100 THEN 'oldest' WHEN n < 5000 THEN 'older' END",
  });
  const cases = [
    [{}, '1'],
    [{ role: 'user' }, "role = 'user'"],
    [{ project: 'sparse' }, "project = 'sparse'"],
    [{ project: 'older' }, "project = 'older'"],
    [{ project: 'oldest' }, "project = 'oldest'"],
    [{ untilMs: 900 }, 'ts_ms <= 900'],
    [{ sinceMs: 2995 }, 'ts_ms >= 2995'],
    [{ after: { timestampMs: 2000, id: 6001, matchSource: 'session_event' } }, 'id < 6001'],
  ];
  // One row in ten is "other": too few among the newest rows for a page unless a lower bound of time leaves few rows.
  const queries = [
    ['common', 'common'],
    ['comm*', 'common'],
    ['other', 'other'],
    ['oth*', 'other'],
    ['oth* OR nothing*', 'other'],
  ];
  for (const [options, condition] of cases) {
    for (const [query, text] of queries) {
      const expected = box.column(
        `SELECT id FROM session_events WHERE text = '${text}' AND ${condition} ORDER BY id DESC LIMIT 30`,
      );
      assert.deepEqual(ids(await zarvick.search(query, { ...options, limit: 30 })), expected, `${query}: ${condition}`);
    }
  }

  box.sql('DROP INDEX idx_session_events_ts');
  assert.deepEqual(ids(await zarvick.search('common', { limit: 2 })), [8999, 8998]);
});

test('a common word gives the same answers when the newest rows lie far apart by id', async (t) => {
  const box = await storeOfManyEvents(t, {
    time: 'n * 7919 % 9000',
    text: "iif(n % 10, 'common', 'other')",
    project: "iif(n % 3, '/kept', '/left')",
  });
  const cases = [
    [{}, '1'],
    [{ project: 'kept' }, "project = '/kept'"],
    [{ after: { timestampMs: 8000, id: 5000, matchSource: 'session_event' } }, '(ts_ms, id) < (8000, 5000)'],
  ];
  for (const [options, condition] of cases) {
    const expected = box.column(
      `SELECT id FROM session_events WHERE text = 'common' AND ${condition} ORDER BY ts_ms DESC, id DESC LIMIT 30`,
    );
    assert.deepEqual(ids(await zarvick.search('common', { ...options, limit: 30 })), expected, condition);
  }
});

test('a prefix among many events finds what the full-text index finds, in every shape of expression', async (t) => {
  const box = await storeOfManyEvents(t, {
    ...TIED_OLDEST,
    text: "iif(n % 10, 'common', 'other') || iif(n % 7, ' word', ' wordy thing') || iif(n % 5, '', ' Commonly')",
    project: "iif(n % 97, '/kept', '/sparse')",
  });
  const expressions = [
    'comm*',
    'text : comm*',
    '{role text} : ass*',
    'role : assistant AND comm* NOT word',
    '^comm*',
    '"common wor"*',
    'NEAR(comm* thing, 2)',
    'comm* NOT wordy',
    'oth* OR thin*',
    '(comm* OR oth*) NOT commonly',
    'project : spar* AND word*',
  ];
  for (const expression of expressions) {
    for (const [options, condition] of [
      [{}, '1'],
      [{ project: 'sparse' }, "project = '/sparse'"],
      [{ untilMs: 900 }, 'ts_ms <= 900'],
    ]) {
      const expected = box.column(`
        SELECT id FROM session_events
        WHERE id IN (SELECT rowid FROM session_events_fts WHERE session_events_fts MATCH '${expression.replaceAll("'", "''")}')
          AND role = 'assistant' AND ${condition}
        ORDER BY ts_ms DESC, id DESC LIMIT 30`);
      const found = await zarvick.search(expression, { ...options, role: 'assistant', rawFts: true, limit: 30 });
      assert.deepEqual(ids(found), expected, `${expression}: ${condition}`);
    }
  }
});

test('among many matches, a prompt that is also an event is found once, as the history row if that matches', async (t) => {
  const isTwin = (n) => n % 6 === 1 || n % 8 === 3;
  const box = await storeOfManyEvents(
    t,
    {
      time: 'n',
      role: "iif(n % 2, 'user', 'assistant')",
      text: "iif(n % 4 = 1, ' word ', 'word')",
      project: "'/alpha'",
    },
    `INSERT INTO history (source, session_id, prompt, timestamp_ms, project)
     SELECT 'claude', 's', 'word', ts_ms, iif(ts_ms % 3, '/alpha', NULL) FROM session_events
     WHERE ts_ms % 6 = 1 OR ts_ms % 8 = 3 ORDER BY ts_ms`,
  );
  const historyIds = new Map(box.rows("SELECT timestamp_ms, id FROM history WHERE project = '/alpha'"));
  const expected = (role) =>
    Array.from({ length: 30 * 2 }, (_, index) => 9000 - index)
      .filter((n) => role === 'all' || n % 2)
      .map((n) => (isTwin(n) && historyIds.has(n) ? `h${historyIds.get(n)}` : `e${n}`))
      .slice(0, 30);
  for (const [role, query] of [
    ['all', 'word alpha'],
    ['user', 'word alpha'],
    ['all', 'wor* alph*'],
    ['user', 'wo* alpha'],
  ]) {
    const found = [];
    for (let page = { nextCursor: undefined }; found.length < 30; ) {
      page = await zarvick.searchPage(query, { role, limit: 10, after: page.nextCursor });
      found.push(...page.matches);
    }
    assert.deepEqual(labels(found).split(' '), expected(role), `${role}: ${query}`);
  }
});
