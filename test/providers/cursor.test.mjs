import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import {
  CWD,
  SEED_RECORDS,
  TRANSCRIPTS,
  assistant,
  at,
  file,
  message,
  seed,
  text,
  toolResult,
  toolUse,
  user,
  writeTranscript,
} from '../fixtures/cursor.mjs';
import { assertSweepChangesNothing, syncWarnings } from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const hydrate = (sessionId) => zarvick.hydrateSession({ source: 'cursor', sessionId });
const codes = ({ diagnostics }) => diagnostics.map(({ code }) => code).filter((code) => code.startsWith('CURSOR_'));
const prompts = (box) => box.rows('SELECT prompt, timestamp_ms FROM history ORDER BY id');
const touch = (path, ms) => fs.utimesSync(path, ms / 1000, ms / 1000);

function assertSeedRows(box) {
  const uid = (line, block) => `${jsonl(SEED_RECORDS.slice(0, line)).length}:${block}`;
  assert.deepEqual(box.rows('SELECT event_uid, role, kind, ts_ms, text FROM session_events ORDER BY id'), [
    [uid(0, 0), 'user', 'text', at(1), 'Add a price formatter to the shop'],
    [uid(1, 0), 'assistant', 'thinking', at(1), 'It belongs beside the cart.'],
    [uid(1, 2), 'assistant', 'tool_use', at(1), 'Shell npm test'],
    [uid(2, 0), 'tool_result', 'tool_result', at(1), 'formatPrice is not defined'],
    [uid(3, 0), 'assistant', 'tool_use', at(1), `Write ${CWD}/price.js`],
    [uid(4, 0), 'user', 'text', at(2), 'Thanks, now describe it'],
    [uid(5, 0), 'assistant', 'text', at(2), 'It prints an amount with its currency sign.'],
  ]);
  assert.deepEqual(box.rows('SELECT message_id, token_json FROM session_events WHERE token_json IS NOT NULL'), [
    ['m2', '{"output":5}'],
  ]);
  assert.deepEqual(box.rows('SELECT tool_use_id, is_error FROM tool_calls ORDER BY 1'), [
    ['c1', 1],
    ['c2', null],
  ]);
  assert.deepEqual(box.rows('SELECT file_path, cwd FROM file_edits'), [[`${CWD}/price.js`, CWD]]);
  assert.deepEqual(prompts(box), [
    ['Add a price formatter to the shop', at(1)],
    ['Thanks, now describe it', at(2)],
  ]);
}

test('a sync stores a session, and leaves it alone while it is unchanged', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  assertSeedRows(box);
  await assertSweepChangesNothing(box);
});

test('discovery describes a session, and a sync does not read again what hydration has', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  await zarvick.discoverSessions();
  assert.deepEqual(
    box.rows(
      'SELECT session_id, cwd, first_prompt, last_assistant_text, models_json, first_activity_ms, last_activity_ms FROM sessions',
    ),
    [
      [
        id,
        CWD,
        'Add a price formatter to the shop',
        'It prints an amount with its currency sign.',
        '["composer"]',
        at(1),
        at(2),
      ],
    ],
  );
  assert.deepEqual(codes(await hydrate(id)), []);
  assertSeedRows(box);
  const rowIds = box.column('SELECT id FROM session_events');
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT id FROM session_events'), rowIds);
});

test('a transcript that grows keeps the times it was given, and one that is rewritten starts over', async (t) => {
  const box = sandbox(t);
  const path = writeTranscript(box, 's', message('user', 'One'));
  touch(path, at(1));
  await zarvick.sync();
  box.append(path, `${jsonl('junk', message('user', 'Two'))}{"role":"user","mess`);
  touch(path, at(2));
  await zarvick.sync();
  assert.deepEqual(prompts(box), [
    ['One', at(1)],
    ['Two', at(2)],
  ]);
  assert.deepEqual(box.column('SELECT ts_ms FROM session_events ORDER BY id'), [at(1), at(2)]);

  writeTranscript(box, 's', user('Anew', 5));
  await zarvick.sync();
  assert.deepEqual(prompts(box), [['Anew', at(5)]]);
  assert.deepEqual(box.rows('SELECT text, first_activity_ms FROM session_events JOIN sessions USING (session_id)'), [
    ['Anew', at(5)],
  ]);

  writeTranscript(box, 's');
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT id FROM session_events UNION ALL SELECT id FROM history'), []);
});

test('invalid UTF-8 costs only its own character, and ids stay offsets in the file', async (t) => {
  const box = sandbox(t);
  const first = jsonl(message('user', 'caf\xff'));
  box.write(file('s'), Buffer.from(`${first}${jsonl(message('assistant', 'Hello'))}{"role":"\xe2\x82`, 'latin1'));
  for (const read of [() => zarvick.sync(), () => hydrate('s')]) {
    await read();
    assert.deepEqual(box.rows('SELECT event_uid, text FROM session_events ORDER BY id'), [
      ['0:0', 'caf\ufffd'],
      [`${first.length}:0`, 'Hello'],
    ]);
  }
});

test('times in tags', async (t) => {
  const unreadable = at(0);
  const cases = {
    'Thursday, Dec 18, 2025, 10:23 AM (UTC+1)': Date.UTC(2025, 11, 18, 9, 23),
    'December 18, 2025, 22:23:05 (GMT-05:30)': Date.UTC(2025, 11, 19, 3, 53, 5),
    'Dec 18, 2025, 12:00 am ()': Date.UTC(2025, 11, 18),
    'Dec 18, 2025, 12:00 PM (UTC)': Date.UTC(2025, 11, 18, 12),
    'Dec 18, 2025, 0:30 AM (UTC)': unreadable,
    'Dec 18, 2025, 13:00 PM (UTC)': unreadable,
    'Feb 30, 2025, 10:00 (UTC)': unreadable,
    'Dec 18, 2025, 10:00 (UTC+24)': unreadable,
    'Dec 18, 2025, 10:00 (PST)': unreadable,
  };
  const box = sandbox(t);
  touch(
    writeTranscript(
      box,
      's',
      Object.keys(cases).map((tag) => message('user', `a <timestamp>${tag}</timestamp> b`)),
    ),
    unreadable,
  );
  await zarvick.sync();
  assert.deepEqual(
    box.rows('SELECT text, ts_ms FROM session_events ORDER BY id'),
    Object.values(cases).map((time) => ['a  b', time]),
  );
});

test('a patch makes an edit for each of its files, and a result completes its edit', async (t) => {
  const box = sandbox(t);
  const patch = '*** Begin Patch\n*** Update File: a.js\n@@\n-x\n+y\n*** Add File: b.js\n+z\n*** End Patch\n';
  const diff = '--- a/c.js\n+++ b/c.js\t2025\n@@\n--- x\n+++ y\n-k\n--- a/d.js\n+++ /dev/null\n@@\n-gone\n';
  const outcome = { toolUseResult: { filePath: '/f.js', structuredPatch: '+1\n+2' } };
  writeTranscript(
    box,
    's',
    assistant(
      toolUse(undefined, 'ApplyPatch', patch),
      toolUse('d', 'edit_file', { diff }),
      toolUse('w', 'functions.strReplace', { path: 'f.js' }),
    ),
    assistant(toolUse('n', 'Edit_File', { path: 'not an edit' }), toolResult('w', 'ok', outcome)),
  );
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT tool_use_id, file_path, lines_added, lines_removed FROM file_edits ORDER BY id'), [
    ['cursor:0:0#a.js', 'a.js', 1, 1],
    ['cursor:0:0#b.js', 'b.js', 1, 0],
    ['d#c.js', 'c.js', 0, 1],
    ['d#d.js', 'd.js', 0, 1],
    ['w', '/f.js', 2, 0],
  ]);
  assert.deepEqual(box.column(`SELECT structured_patch_json FROM file_edits WHERE file_path = 'b.js'`), [
    '"*** Add File: b.js\\n+z"',
  ]);
  assert.deepEqual(box.column('SELECT target FROM tool_calls ORDER BY id'), ['a.js', null, 'f.js', 'not an edit']);
});

test('a subagent is a session of its own, linked by where it lies', async (t) => {
  const box = sandbox(t);
  writeTranscript(box, 'top', assistant(toolUse('c1', 'Task', {})));
  for (const name of ['top/subagents/kid.jsonl', 'top/subagents/notes.json', 'stray.jsonl']) {
    box.write(`${TRANSCRIPTS}/${name}`, jsonl(assistant(text('Done'))));
  }
  const edges = () =>
    box.rows('SELECT parent_session_id, child_session_id, evidence_kind, child_has_events FROM session_relationships');
  await zarvick.discoverSessions();
  assert.deepEqual(codes(await hydrate('top')), ['CURSOR_TIMESTAMP_FROM_MTIME', 'CURSOR_SUBAGENT_SPAWN_UNLINKED']);
  assert.deepEqual(edges(), [['top', 'kid', 'cursor_subagent_dir', 0]]);
  await zarvick.sync();
  assert.deepEqual(edges(), [['top', 'kid', 'cursor_subagent_dir', 1]]);
  assert.deepEqual(box.column('SELECT session_id FROM sessions ORDER BY 1'), ['kid', 'top']);
});

test('a transcript whose write the store refuses costs only itself, and is read again', async (t) => {
  const box = sandbox(t);
  await zarvick.sync();
  const [, refused] = ['a', 'b', 'c'].map((id, minute) => writeTranscript(box, id, user(`Ask ${id}`, minute)));
  box.sql(`CREATE TRIGGER refuse_b BEFORE INSERT ON history WHEN NEW.session_id = 'b'
    BEGIN SELECT RAISE(ABORT, 'refused'); END`);
  const stored = () => box.column('SELECT session_id FROM history ORDER BY 1');
  const [warning = 'nothing'] = await syncWarnings(box);
  assert.ok(warning.startsWith(`  [cursor] skipping ${refused}: `) && warning.endsWith('refused'), warning);
  assert.deepEqual(stored(), ['a', 'c']);
  assert.deepEqual(box.column('SELECT DISTINCT session_id FROM session_events ORDER BY 1'), ['a', 'c']);

  box.sql('DROP TRIGGER refuse_b');
  await zarvick.sync();
  assert.deepEqual(stored(), ['a', 'b', 'c']);
});

test("a link that leads nowhere or a directory in a session's transcript place is passed over in silence, and its subagents are read", async (t) => {
  const places = {
    'dangling link': (entry) => fs.symlinkSync('/nowhere', entry),
    directory: (entry) => fs.mkdirSync(entry),
  };
  for (const [kind, make] of Object.entries(places)) {
    const box = sandbox(t);
    seed(box);
    box.write(`${TRANSCRIPTS}/lost/subagents/kid.jsonl`, jsonl(assistant(text('Done'))));
    make(box.path(file('lost')));
    // A first sync lists the roots more than once, and a discovery once more.
    const script = `await zarvick.sync();
      const { sessions } = await zarvick.discoverSessions();
      console.log(JSON.stringify(sessions.map(({ sessionId }) => sessionId).sort()));`;
    const { code, stdout, stderr } = await box.spawn(script).done;
    assert.equal(code, 0, kind);
    assert.equal(stderr, '', kind);
    assert.deepEqual(JSON.parse(stdout.trim().split('\n').at(-1)), ['cursor-seed', 'kid'], kind);
    assert.deepEqual(
      box.column('SELECT DISTINCT session_id FROM session_events ORDER BY 1'),
      ['cursor-seed', 'kid'],
      kind,
    );
    assert.deepEqual(
      box.rows('SELECT parent_session_id, child_session_id FROM session_relationships'),
      [['lost', 'kid']],
      kind,
    );
  }
});
