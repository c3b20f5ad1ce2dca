// Made-up conversations, in no assistant's format.
import { Random } from '../test/support/random.mjs';

const VOCABULARY_SIZE = 20_000;
const SYLLABLES = [...'bdfgklmnprstvz'].flatMap((consonant) => [...'aeiou'].map((vowel) => consonant + vowel));

/** Common words are short, as in real text. */
function wordOfRank(rank) {
  const syllable = SYLLABLES[rank % SYLLABLES.length];
  return rank < SYLLABLES.length ? syllable : wordOfRank(Math.floor(rank / SYLLABLES.length)) + syllable;
}
const VOCABULARY = Array.from({ length: VOCABULARY_SIZE }, (_, rank) => wordOfRank(rank));

/** The vocabulary's least frequent word, which a corpus holds in proportion to its size. */
export const LEAST_COMMON_WORD = VOCABULARY.at(-1);

export class Author extends Random {
  /** Spread evenly over the orders of magnitude from `low` to `high`. */
  skewed(low, high) {
    return Math.floor(low * (high / low) ** this.next());
  }

  /** A word's frequency is inversely proportional to its rank. */
  word() {
    return VOCABULARY[this.skewed(1, VOCABULARY_SIZE)];
  }

  /** Lines of words, about `bytes` in all. */
  words(bytes) {
    let text = this.word();
    while (text.length < bytes) text += (this.next() < 0.08 ? '\n' : ' ') + this.word();
    return text;
  }

  /** More often short than long. */
  text(low, high) {
    return this.words(this.skewed(low, high));
  }

  hex(digits) {
    return Array.from({ length: digits }, () => this.between(0, 15).toString(16)).join('');
  }

  uuid() {
    return `${this.hex(8)}-${this.hex(4)}-4${this.hex(3)}-8${this.hex(3)}-${this.hex(12)}`;
  }

  /** One request to the model: it thinks, speaks and, unless this ends the turn, calls a tool. */
  step(endsTurn) {
    const step = {
      id: this.hex(24),
      thinking: this.next() < 0.5 ? this.text(100, 2000) : undefined,
      text: endsTurn || this.next() < 0.4 ? this.text(40, 1500) : undefined,
      usage: { input: this.between(10, 3000), cached: this.between(1000, 90_000), output: this.between(20, 900) },
    };
    if (endsTurn) return step;
    const edits = this.next() < 0.25;
    const file = `src/${this.word()}.js`;
    const action = edits
      ? { file, before: this.text(40, 600), after: this.text(40, 900) }
      : { command: `grep -rn ${this.word()} src` };
    return { ...step, tool: { id: this.hex(24), ...action, result: this.words(this.between(100, 10_000)) } };
  }

  turn() {
    const count = this.between(2, 8);
    return {
      prompt: this.text(30, 600),
      steps: Array.from({ length: count }, (_, index) => this.step(index === count - 1)),
    };
  }
}

/** Session `number` of every corpus, whose turns are made as they are asked for. */
export function conversation(number, turnCount) {
  const author = new Author(number + 1);
  let time = Date.UTC(2025, 0, 1) + number * 3_600_000;
  return {
    author,
    id: author.uuid(),
    cwd: `/work/project-${number % 20}`,
    startMs: time,
    tick: () => (time += 700),
    *turns() {
      for (let index = 0; index < turnCount; index++) yield author.turn();
    },
  };
}
