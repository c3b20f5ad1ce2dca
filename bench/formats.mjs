// Writes a conversation as each assistant would. Every writer takes the home directory and answers the file's path.
import fs from 'node:fs';
import path from 'node:path';

import { insert, sqlite } from '../test/support/sqlite.mjs';

const iso = (time) => new Date(time).toISOString();
const patchOf = ({ file, before, after }) =>
  `*** Begin Patch\n*** Update File: ${file}\n@@\n${before.replace(/^/gm, '-')}\n${after.replace(/^/gm, '+')}\n*** End Patch`;

/** The file is dated like its conversation: long finished. */
function writeLines(file, session, records) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const descriptor = fs.openSync(file, 'w');
  for (const record of records) fs.writeSync(descriptor, `${JSON.stringify(record)}\n`);
  fs.closeSync(descriptor);
  fs.utimesSync(file, new Date(session.startMs), new Date(session.startMs));
  return file;
}

/** A tool's name, input and result: an edit, a delegation to the subagent `tool.agent`, or a command. */
function claudeTool(session, tool) {
  if (tool.file) {
    const input = { file_path: `${session.cwd}/${tool.file}`, old_string: tool.before, new_string: tool.after };
    return ['Edit', input, { stdout: tool.result, stderr: '', interrupted: false }];
  }
  if (tool.agent) {
    const input = { description: tool.task.slice(0, 40), prompt: tool.task, subagent_type: 'general-purpose' };
    return [
      'Task',
      input,
      { status: 'completed', agentId: tool.agent, content: [{ type: 'text', text: tool.result }] },
    ];
  }
  return ['Bash', { command: tool.command }, { stdout: tool.result, stderr: '', interrupted: false }];
}

/** A subagent's transcript (`session.parent` names the session that delegated to it) carries its parent's id. */
function* claudeRecords(session) {
  let parentUuid = null;
  const record = (type, members) => {
    const shared = {
      isSidechain: Boolean(session.parent),
      userType: 'external',
      cwd: session.cwd,
      sessionId: session.parent ?? session.id,
      ...(session.parent && { agentId: session.id }),
      version: '2.1.0',
      gitBranch: 'main',
    };
    const line = {
      parentUuid,
      ...shared,
      type,
      ...members,
      uuid: session.author.uuid(),
      timestamp: iso(session.tick()),
    };
    parentUuid = line.uuid;
    return line;
  };
  const reply = ({ id, usage, tool }, block) =>
    record('assistant', {
      requestId: `req_${id}`,
      message: {
        id: `msg_${id}`,
        type: 'message',
        role: 'assistant',
        model: 'claude-sonnet-4-5',
        content: [block],
        stop_reason: tool ? 'tool_use' : 'end_turn',
        usage: {
          input_tokens: usage.input,
          cache_creation_input_tokens: 0,
          cache_read_input_tokens: usage.cached,
          output_tokens: usage.output,
        },
      },
    });

  for (const { prompt, steps } of session.turns()) {
    yield record('user', { message: { role: 'user', content: prompt } });
    for (const step of steps) {
      const { thinking, text, tool } = step;
      if (thinking) yield reply(step, { type: 'thinking', thinking, signature: session.author.hex(400) });
      if (text) yield reply(step, { type: 'text', text });
      if (!tool) continue;
      const [name, input, toolUseResult] = claudeTool(session, tool);
      yield reply(step, { type: 'tool_use', id: `toolu_${tool.id}`, name, input });
      yield record('user', {
        message: {
          role: 'user',
          content: [{ type: 'tool_result', tool_use_id: `toolu_${tool.id}`, content: tool.result }],
        },
        toolUseResult,
      });
    }
  }
}

function* codexRecords(session) {
  const record = (type, payload) => ({ timestamp: iso(session.tick()), type, payload });
  const tokens = ({ input, cached, output }) => ({
    input_tokens: input + cached,
    cached_input_tokens: cached,
    output_tokens: output,
    reasoning_output_tokens: 0,
    total_tokens: input + cached + output,
  });
  const total = { input: 0, cached: 0, output: 0 };

  yield record('session_meta', {
    id: session.id,
    timestamp: iso(session.startMs),
    cwd: session.cwd,
    originator: 'codex_cli',
    cli_version: '0.150.0',
  });
  for (const { prompt, steps } of session.turns()) {
    const turn_id = session.author.uuid();
    yield record('event_msg', { type: 'task_started', turn_id });
    yield record('turn_context', { turn_id, cwd: session.cwd, model: 'gpt-5.5' });
    yield record('response_item', { type: 'message', role: 'user', content: [{ type: 'input_text', text: prompt }] });
    yield record('event_msg', { type: 'user_message', message: prompt });
    for (const { thinking, text, tool, usage } of steps) {
      if (thinking) {
        yield record('event_msg', { type: 'agent_reasoning', text: thinking });
        yield record('response_item', {
          type: 'reasoning',
          summary: [{ type: 'summary_text', text: thinking }],
          encrypted_content: session.author.hex(1200),
        });
      }
      if (text) {
        yield record('event_msg', { type: 'agent_message', message: text });
        yield record('response_item', { type: 'message', role: 'assistant', content: [{ type: 'output_text', text }] });
      }
      if (tool) {
        const call = tool.file
          ? { type: 'custom_tool_call', name: 'apply_patch', input: patchOf(tool) }
          : { type: 'function_call', name: 'exec_command', arguments: JSON.stringify({ cmd: tool.command }) };
        yield record('response_item', { ...call, call_id: `call_${tool.id}` });
        yield record('response_item', { type: `${call.type}_output`, call_id: `call_${tool.id}`, output: tool.result });
      }
      for (const counter of Object.keys(total)) total[counter] += usage[counter];
      yield record('event_msg', {
        type: 'token_count',
        info: { total_token_usage: tokens(total), last_token_usage: tokens(usage) },
      });
    }
    yield record('event_msg', { type: 'task_complete', turn_id });
  }
}

function* piRecords(session) {
  let parentId = null;
  const entry = (message) => {
    const time = session.tick();
    const line = {
      type: 'message',
      id: session.author.hex(16),
      parentId,
      timestamp: iso(time),
      message: { ...message, timestamp: time },
    };
    parentId = line.id;
    return line;
  };

  yield { type: 'session', version: 3, id: session.id, timestamp: iso(session.startMs), cwd: session.cwd };
  for (const { prompt, steps } of session.turns()) {
    yield entry({ role: 'user', content: [{ type: 'text', text: prompt }] });
    for (const { thinking, text, tool, usage } of steps) {
      const name = tool?.file ? 'edit' : 'bash';
      const input = tool?.file
        ? { path: tool.file, oldText: tool.before, newText: tool.after }
        : { command: tool?.command };
      const content = [
        thinking && { type: 'thinking', thinking },
        text && { type: 'text', text },
        tool && { type: 'toolCall', id: tool.id, name, arguments: input },
      ];
      const counts = { input: usage.input, output: usage.output, cacheRead: usage.cached, cacheWrite: 0 };
      yield entry({
        role: 'assistant',
        content: content.filter(Boolean),
        provider: 'anthropic',
        model: 'claude-sonnet-4-5',
        usage: counts,
      });
      if (tool)
        yield entry({
          role: 'toolResult',
          toolCallId: tool.id,
          toolName: name,
          content: [{ type: 'text', text: tool.result }],
          isError: false,
        });
    }
  }
}

const OPENCODE_SCHEMA = `
  CREATE TABLE IF NOT EXISTS session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, version TEXT, time_created INTEGER, time_updated INTEGER);
  CREATE TABLE IF NOT EXISTS message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);
  CREATE TABLE IF NOT EXISTS part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);
  CREATE INDEX IF NOT EXISTS message_session_idx ON message (session_id, time_created, id);
  CREATE INDEX IF NOT EXISTS part_message_idx ON part (message_id, id);
  CREATE INDEX IF NOT EXISTS part_session_idx ON part (session_id);`;

/** The data and the parts of each message, which the two ways of storing them share. */
function* opencodeMessages(session) {
  for (const { prompt, steps } of session.turns()) {
    yield [{ role: 'user' }, [{ type: 'text', text: prompt }]];
    for (const { thinking, text, tool, usage } of steps) {
      const tokens = {
        input: usage.input,
        output: usage.output,
        reasoning: 0,
        cache: { read: usage.cached, write: 0 },
      };
      const input = tool?.file
        ? { filePath: tool.file, oldString: tool.before, newString: tool.after }
        : { command: tool?.command };
      yield [
        { role: 'assistant', modelID: 'claude-sonnet-4-5', providerID: 'anthropic', tokens },
        [
          thinking && { type: 'reasoning', text: thinking },
          text && { type: 'text', text },
          tool && {
            type: 'tool',
            tool: tool.file ? 'edit' : 'bash',
            callID: tool.id,
            state: { status: 'completed', input, output: tool.result },
          },
        ],
      ];
    }
  }
}

function* opencodeStatements(session) {
  const row = (prefix, members) => {
    const time = session.tick();
    return {
      id: `${prefix}_${time}${session.author.hex(8)}`,
      session_id: session.id,
      time_created: time,
      time_updated: time,
      ...members,
    };
  };
  const message = (data, parts) => {
    const stored = row('msg', { data: { ...data, time: { created: session.tick() } } });
    return (
      insert('message', stored) +
      insert(
        'part',
        parts.filter(Boolean).map((part) => row('prt', { message_id: stored.id, data: part })),
      )
    );
  };

  for (const [data, parts] of opencodeMessages(session)) yield message(data, parts);
  const { id, cwd, startMs } = session;
  yield insert('session', {
    id,
    directory: cwd,
    title: 'A session',
    version: '1.19.5',
    time_created: startMs,
    time_updated: session.tick(),
  });
}

/** The same conversation as one JSON file for the session, one for each message and one for each part. */
function* opencodeStorageFiles(session) {
  const id = `ses_${session.id}`;
  const message = (data, parts) => {
    const messageId = `msg_${session.tick()}${session.author.hex(8)}`;
    const own = [`message/${id}/${messageId}.json`, { id: messageId, ...data, time: { created: session.tick() } }];
    const partFiles = parts.filter(Boolean).map((part) => {
      const partId = `prt_${session.tick()}${session.author.hex(8)}`;
      return [`part/${messageId}/${partId}.json`, { id: partId, messageID: messageId, sessionID: id, ...part }];
    });
    return [own, ...partFiles];
  };

  for (const [data, parts] of opencodeMessages(session)) yield* message(data, parts);
  const time = { created: session.startMs, updated: session.tick() };
  yield [`session/${folderOf(session)}/${id}.json`, { id, directory: session.cwd, title: 'A session', time }];
}

function* cursorRecords(session) {
  const message = (role, content) => ({
    role,
    message: { content, ...(role === 'assistant' && { model: 'composer' }) },
  });
  for (const { prompt, steps } of session.turns()) {
    yield message('user', [{ type: 'text', text: `<user_query>\n${prompt}\n</user_query>` }]);
    for (const { thinking, text, tool } of steps) {
      const [name, input] = tool?.file
        ? ['Write', { path: `${session.cwd}/${tool.file}`, contents: tool.after }]
        : ['Shell', { command: tool?.command }];
      const content = [
        thinking && { type: 'reasoning', text: thinking },
        text && { type: 'text', text },
        tool && { type: 'tool_use', id: tool.id, name, input },
      ];
      yield message('assistant', content.filter(Boolean));
      if (tool) yield message('user', [{ type: 'tool_result', tool_use_id: tool.id, content: tool.result }]);
    }
  }
}

/** Each file is dated like its conversation: long finished. */
function writeJsonFiles(root, session, files) {
  let last;
  for (const [relative, value] of files) {
    last = path.join(root, relative);
    fs.mkdirSync(path.dirname(last), { recursive: true });
    fs.writeFileSync(last, JSON.stringify(value));
    fs.utimesSync(last, new Date(session.startMs), new Date(session.startMs));
  }
  return last;
}

const folderOf = (session) => session.cwd.replaceAll('/', '-');

/** Cursor leaves out the path's first slash, so that `/home/you/cafe` is `home-you-cafe`. */
const cursorFolderOf = (session) => session.cwd.slice(1).replaceAll('/', '-');

export const WRITERS = {
  /** A subagent's transcript lies in its parent's folder. */
  claude: (home, session) =>
    writeLines(
      path.join(
        home,
        '.claude/projects',
        folderOf(session),
        session.parent ? `${session.parent}/subagents/agent-${session.id}.jsonl` : `${session.id}.jsonl`,
      ),
      session,
      claudeRecords(session),
    ),

  codex(home, session) {
    const started = iso(session.startMs).slice(0, 19).replaceAll(':', '-');
    const day = started.slice(0, 10).replaceAll('-', '/');
    return writeLines(
      path.join(home, '.codex/sessions', day, `rollout-${started}-${session.id}.jsonl`),
      session,
      codexRecords(session),
    );
  },

  opencode(home, session) {
    const file = path.join(home, '.local/share/opencode/opencode.db');
    sqlite(file, `BEGIN; ${OPENCODE_SCHEMA} ${[...opencodeStatements(session)].join('')} COMMIT;`);
    return file;
  },

  cursor: (home, session) =>
    writeLines(
      path.join(
        home,
        '.cursor/projects',
        cursorFolderOf(session),
        'agent-transcripts',
        session.id,
        `${session.id}.jsonl`,
      ),
      session,
      cursorRecords(session),
    ),

  /** OpenCode before its database: the storage directory. */
  opencodeStorage: (home, session) =>
    writeJsonFiles(path.join(home, '.local/share/opencode/storage'), session, opencodeStorageFiles(session)),

  /** OpenClaw's transcripts of an agent, outside its database, are Pi's. */
  openclaw: (home, session) =>
    writeLines(path.join(home, '.openclaw/agents/main/sessions', `${session.id}.jsonl`), session, piRecords(session)),

  pi: (home, session) =>
    writeLines(
      path.join(home, '.pi/agent/sessions', folderOf(session), `1_${session.id}.jsonl`),
      session,
      piRecords(session),
    ),
};
