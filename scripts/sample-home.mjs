// A small home of made-up sessions about a café's price formatter, written by the benchmark's writers: four assistants,
// with thinking, tool calls, usage and a subagent.
import { conversation } from '../bench/conversation.mjs';
import { WRITERS } from '../bench/formats.mjs';

/** The sessions' working directory, which need not exist. */
const CAFE = '/home/you/cafe';

/** The words that the sample's prompts hold, which the tour searches for unless it is given others. */
export const SAMPLE_WORDS = 'formatter';

/**
 * Session `number` of the benchmark's conversations, with these turns. A turn is its prompt and then its steps: each
 * step replies (`text`, `thinking`), calls a tool (its other members) or both, and the last one, which calls none,
 * ends the turn.
 */
function session(number, turns) {
  return {
    ...conversation(number, 0),
    cwd: CAFE,
    *turns() {
      const { author } = this;
      for (const [prompt, ...parts] of turns) {
        const steps = parts.map(({ thinking, text, ...tool }) => ({
          id: author.hex(24),
          thinking,
          text,
          usage: {
            input: author.between(200, 3000),
            cached: author.between(2000, 40_000),
            output: author.between(50, 600),
          },
          tool: Object.keys(tool).length > 0 ? { id: author.hex(24), ...tool } : undefined,
        }));
        yield { prompt, steps };
      }
    },
  };
}

/** A subagent that `parent` delegated to, which runs on its parent's clock. */
const subagent = (parent, id, turns) => ({
  ...session(0, turns),
  author: parent.author,
  tick: parent.tick,
  startMs: parent.startMs,
  id,
  parent: parent.id,
});

const HELPER = 'a3f1c9e27b6d4058';
const HELPER_TASK = 'List the files under src that print a price without formatPrice';

const claude = session(0, [
  [
    'Add a price formatter for the café menu: it must show euros with two decimals',
    {
      thinking: 'The menu prints raw numbers, 450 for a crème brûlée. A formatter of its own keeps every page alike.',
      command: 'ls src',
      result: 'menu.js\norder.js\nreceipt.js',
    },
    {
      file: 'src/price.js',
      before: '',
      after: 'export const formatPrice = (cents) => `€${(cents / 100).toFixed(2)}`;',
      result: 'The file src/price.js has been updated.',
    },
    { command: 'npm test', result: '3 passing' },
    { text: 'I added formatPrice to src/price.js, and the tests pass.' },
  ],
  [
    'Find every page that prints a price and make it use the formatter',
    { agent: HELPER, task: HELPER_TASK, result: 'src/receipt.js prints order.total as it stands.' },
    {
      file: 'src/receipt.js',
      before: 'line(order.total)',
      after: 'line(formatPrice(order.total))',
      result: 'The file src/receipt.js has been updated.',
    },
    { text: 'The receipt was the only page without it; it uses the formatter now.' },
  ],
]);

const helper = subagent(claude, HELPER, [
  [
    HELPER_TASK,
    {
      command: 'grep -rn "price\\|total" src',
      result: 'src/menu.js:8:  line(formatPrice(item.price))\nsrc/receipt.js:12:  line(order.total)',
    },
    { text: 'src/receipt.js prints order.total as it stands.' },
  ],
]);

const codex = session(1, [
  [
    'Write tests for the price formatter: nothing, whole euros and a single cent',
    { thinking: 'Three amounts cover the decimals: 0, 500 and 1 cent.', command: 'cat src/price.js' },
    {
      file: 'test/price.test.js',
      before: '',
      after: "assert.equal(formatPrice(0), '€0.00');\nassert.equal(formatPrice(500), '€5.00');",
      result: 'Success. Updated test/price.test.js',
    },
    { command: 'npm test', result: '6 passing' },
    { text: 'The tests cover nothing, whole euros and a single cent, and pass.' },
  ],
]);

const pi = session(2, [
  [
    'The formatter shows €0.10 for 10.5 cents. Should a price round half up?',
    {
      thinking: 'toFixed rounds the binary value, which lies just below the half.',
      text: 'Round the cents first: Math.round(cents) / 100 gives €0.11, the price a till prints.',
    },
  ],
  ['Thanks, do that', { command: 'npm test', result: '7 passing' }, { text: 'Done: formatPrice rounds half up.' }],
]);

const cursor = session(3, [
  [
    'Say in the README how the menu shows prices',
    {
      file: 'README.md',
      before: '',
      after: 'Prices go through formatPrice in src/price.js: euros, two decimals, half a cent up.',
      result: 'Wrote README.md',
    },
    { text: 'The README names the price formatter now.' },
  ],
]);

/** Writes the sample's sessions as each assistant would, under `home`. */
export function writeSampleHome(home) {
  for (const [source, sample] of [
    ['claude', claude],
    ['claude', helper],
    ['codex', codex],
    ['pi', pi],
    ['cursor', cursor],
  ]) {
    WRITERS[source](home, sample);
  }
}
