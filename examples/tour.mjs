// Indexes this machine's sessions and shows what is there. `npm start -- some words` also searches for the words.
import { discoverSessions, listSessionCatalogPage, recent, search, sync } from 'zarvick';

async function countSessionsBySource() {
  const counts = new Map();
  let after;
  do {
    const page = await listSessionCatalogPage({ limit: 1000, after });
    for (const { source } of page.sessions) counts.set(source, (counts.get(source) ?? 0) + 1);
    after = page.nextCursor;
  } while (after);
  return counts;
}

/** Whether some source holds files that cannot be read, which the sync has named on standard error. */
async function someFilesRefused() {
  const { providers, diagnostics } = await discoverSessions();
  return diagnostics.length > 0 || providers.some(({ failed }) => failed);
}

function printEntries(heading, entries) {
  console.log(`\n${heading}, times in UTC`);
  for (const { timestampMs, source, prompt } of entries) {
    const time = new Date(timestampMs).toJSON()?.slice(0, 16).replace('T', ' ') ?? '';
    const text = prompt.replace(/[\s\p{Cc}]+/gu, ' ').trim();
    console.log(`  ${time}  ${source.padEnd(12)}  ${text.length > 70 ? `${text.slice(0, 69)}…` : text}`);
  }
  if (entries.length === 0) console.log('  (none)');
}

const { databasePath, completed } = await sync();
console.log(`${completed ? 'Synced' : 'Another process is syncing'} ${databasePath}`);

const counts = await countSessionsBySource();
if (counts.size === 0) {
  console.log(
    (await someFilesRefused())
      ? '\nNothing in this home directory could be read: the reasons are above.'
      : '\nNo assistant has left a session in this home directory yet.',
  );
  console.log('To see the tour on a sample home instead: npm start -- --sample');
} else {
  console.log('\nSessions');
  for (const [source, count] of [...counts].sort()) console.log(`  ${source.padEnd(12)} ${String(count).padStart(6)}`);
  printEntries('Latest prompts', await recent({ limit: 5 }));
}

const words = process.argv.slice(2).join(' ');
if (words) printEntries(`Matches for "${words}"`, await search(words, { limit: 10 }));
