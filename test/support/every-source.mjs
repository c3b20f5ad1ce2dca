import fs from 'node:fs';

const FIXTURES = new URL('../fixtures/', import.meta.url);

/** Each source's `seed`, by source id. */
export const SEEDS = new Map();
for (const file of fs
  .readdirSync(FIXTURES)
  .filter((name) => name.endsWith('.mjs'))
  .sort()) {
  const { seed } = await import(new URL(file, FIXTURES));
  if (seed) SEEDS.set(file.replace(/\.mjs$/, ''), seed);
}

/** Writes one session of each of these sources, by default of all, and answers them as { source, sessionId }. */
export function seedSources(box, sources = [...SEEDS.keys()]) {
  return sources.map((source) => ({ source, sessionId: SEEDS.get(source)(box) }));
}

/** The regular files below a directory, as absolute paths. */
export function filesUnder(directory) {
  const entries = fs.readdirSync(directory, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => `${entry.parentPath}/${entry.name}`)
    .sort();
}
