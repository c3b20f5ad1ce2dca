// The prompts and replies that hold every word given on the command line, newest first, a page at a time.
import { searchPage, sync } from 'zarvick';

const words = process.argv.slice(2).join(' ');
await sync();
let after;
do {
  const page = await searchPage(words, { limit: 50, after });
  for (const { source, sessionId, role, prompt } of page.matches) {
    console.log(`${source} ${sessionId ?? '-'} ${role}: ${prompt.slice(0, 100)}`);
  }
  after = page.nextCursor;
} while (after);
