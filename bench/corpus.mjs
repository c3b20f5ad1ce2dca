// The homes that the benchmark syncs. They are generated once, the same on every machine, and kept under build/.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { conversation } from './conversation.mjs';
import { WRITERS } from './formats.mjs';

export const WORK_DIRECTORY = fileURLToPath(new URL('../build/bench', import.meta.url));

/** A word that one session of every mixed corpus holds once. */
export const RARE_WORD = 'quixotic';

/** The two most frequent words of the corpus's vocabulary, which most events hold. */
export const COMMON_WORDS = ['be', 'bi'];

const SESSIONS_PER_SIZE = 360;
const TURNS_PER_SESSION = 10;
const SOURCE_MIX = [...Array(11).fill('claude'), ...Array(7).fill('codex'), 'opencode', 'pi'];

function home(name, write) {
  const directory = path.join(WORK_DIRECTORY, name);
  const complete = path.join(directory, '.complete');
  if (!fs.existsSync(complete)) {
    console.error(`Generating ${name}`);
    fs.rmSync(directory, { recursive: true, force: true });
    write(directory);
    fs.writeFileSync(complete, '');
  }
  return directory;
}

/** A line that continues the first session, which is Claude Code's. */
export function promptLine(text) {
  const { id, cwd, startMs } = conversation(0, 0);
  const timestamp = new Date(startMs + 3_000_000).toISOString();
  return `${JSON.stringify({ type: 'user', uuid: `added-${text}`, sessionId: id, cwd, timestamp, message: { role: 'user', content: text } })}\n`;
}

export const FIRST_SESSION_ID = conversation(0, 0).id;
export const firstTranscript = (directory) =>
  path.join(directory, '.claude/projects/-work-project-0', `${FIRST_SESSION_ID}.jsonl`);

/** About 150 MB and 50,000 events for each unit of `size`. */
export const mixedHome = (size) =>
  home(`mixed-${size}`, (directory) => {
    for (let number = 0; number < size * SESSIONS_PER_SIZE; number++) {
      WRITERS[SOURCE_MIX[number % SOURCE_MIX.length]](directory, conversation(number, TURNS_PER_SESSION));
    }
    fs.appendFileSync(firstTranscript(directory), promptLine(RARE_WORD));
  });

/** Session `number`, whose turns end once the model has called `calls` tools. */
function conversationOfCalls(number, calls) {
  const session = conversation(number, Infinity);
  const { turns } = session;
  session.turns = function* () {
    let left = calls;
    for (const turn of turns()) {
      // Every step but the last calls a tool.
      const steps = turn.steps.length - 1 > left ? [...turn.steps.slice(0, left), turn.steps.at(-1)] : turn.steps;
      left -= steps.length - 1;
      yield { ...turn, steps };
      if (left === 0) return;
    }
  };
  return session;
}

const CLAUDE_SESSIONS_PER_SIZE = 300;
const CALLS_PER_CLAUDE_SESSION = 60;

/** Claude Code's sessions of 60 tool calls, 300 for each unit of `size`; a variant has a home of its own. */
export const claudeHome = (size, variant = '') =>
  home(`claude-${size}${variant && `-${variant}`}`, (directory) => {
    for (let number = 0; number < size * CLAUDE_SESSIONS_PER_SIZE; number++) {
      WRITERS.claude(directory, conversationOfCalls(number, CALLS_PER_CLAUDE_SESSION));
    }
  });

/** A pipe named as one of Pi's transcripts, which fails Pi's listing as a whole, there while `measure` runs. */
export function withPipeAmongPiTranscripts(directory, measure) {
  const pipe = path.join(directory, '.pi/agent/sessions/-work-pipe/1_pipe.jsonl');
  const place = () => {
    fs.mkdirSync(path.dirname(pipe), { recursive: true });
    if (!fs.existsSync(pipe)) execFileSync('mkfifo', [pipe]);
  };
  try {
    return measure(place, () => fs.rmSync(pipe, { force: true }));
  } finally {
    fs.rmSync(path.dirname(pipe), { recursive: true, force: true });
  }
}

/** Dates every tenth transcript of the home a day past the clock, once in a run, before anything syncs it. */
const datedHomes = new Set();
export function withTenthDatedAhead(directory) {
  if (datedHomes.has(directory)) return directory;
  const transcripts = fs
    .readdirSync(directory, { recursive: true })
    .filter((file) => file.endsWith('.jsonl'))
    .sort();
  const ahead = new Date(Date.now() + 86_400_000);
  for (const file of transcripts.filter((_, index) => index % 10 === 5)) {
    fs.utimesSync(path.join(directory, file), ahead, ahead);
  }
  datedHomes.add(directory);
  return directory;
}

export const oneSessionHome = (source, turns) =>
  home(`${source}-${turns}-turns`, (directory) => WRITERS[source](directory, conversation(0, turns)));

export const manyFilesHome = (count) =>
  home(`${count}-files`, (directory) => {
    for (let number = 0; number < count; number++)
      WRITERS[number % 3 ? 'claude' : 'codex'](directory, conversation(number, 1));
  });

/** `count` sessions of one turn, of a source that stores each session in files of its own. */
export const tinySessionsHome = (source, count) =>
  home(`${source}-${count}-tiny-sessions`, (directory) => {
    for (let number = 0; number < count; number++) WRITERS[source](directory, conversation(number, 1));
  });

/** Prompts of different sessions that one source stamps with the same millisecond, as copies and forks do. */
const SHARED_PROMPT_MS = Date.UTC(2024, 0, 1);

/** `count` Pi sessions of two turns, whose prompts all carry one millisecond and, if `text` is given, that text. */
export const sharedPromptTimeHome = (count, text) =>
  home(`pi-${count}-prompts-at-one-time${text ? '-one-text' : ''}`, (directory) => {
    for (let number = 0; number < count; number++) {
      const session = conversation(number, 2);
      const { tick, turns } = session;
      let prompting = false;
      session.tick = () => (prompting ? ((prompting = false), SHARED_PROMPT_MS) : tick());
      session.turns = function* () {
        for (const turn of turns()) {
          prompting = true;
          yield text ? { ...turn, prompt: text } : turn;
        }
      };
      WRITERS.pi(directory, session);
    }
  });
