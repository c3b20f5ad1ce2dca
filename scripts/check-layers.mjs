// Checks that includes follow the layers of ARCHITECTURE.md: only downwards, never in a cycle, and no source into
// another.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const CORE = fileURLToPath(new URL('../core/src', import.meta.url));

const LAYERS = [
  ['base', 'json', 'sql'],
  ['store'],
  ['source'],
  [
    'history_search',
    'relationship_graph',
    'session_usage',
    'observations',
    'change_feed',
    'export',
    'project_identity',
    'git_sdk',
  ],
  ['transcript'],
  ['ingest', 'continuity'],
  ['discover', 'sweep', 'hydrate', 'source_evidence'],
  ['providers/kit'],
  ['providers/*'],
  ['providers'],
];
const SOURCES_LAYER = LAYERS.findIndex((folders) => folders.includes('providers/*'));

function folderOf(file) {
  const folders = file.split('/').slice(0, -1);
  return folders.slice(0, folders[0] === 'providers' ? 2 : 1).join('/');
}

function layerOf(folder) {
  const layer = LAYERS.findIndex((folders) => folders.includes(folder));
  return layer < 0 && folder.startsWith('providers/') ? SOURCES_LAYER : layer;
}

function* includesBetweenFolders() {
  for (const file of fs.readdirSync(CORE, { recursive: true }).filter((name) => /\.(h|cpp)$/.test(name))) {
    for (const [, header] of fs.readFileSync(path.join(CORE, file), 'utf8').matchAll(/^#include "(.+)"/gm)) {
      const [from, to] = [folderOf(file), folderOf(header)];
      if (from !== to) yield { file, header, from, to };
    }
  }
}

const includes = [...includesBetweenFolders()];
const used = new Map();
for (const { from, to } of includes) used.set(from, (used.get(from) ?? new Set()).add(to));

function reaches(from, target, seen = new Set()) {
  if (from === target) return true;
  if (seen.has(from)) return false;
  seen.add(from);
  return [...(used.get(from) ?? [])].some((next) => layerOf(next) === layerOf(target) && reaches(next, target, seen));
}

function problemWith({ from, to }) {
  if (layerOf(from) < 0 || layerOf(to) < 0) return 'a folder that belongs to no layer';
  if (layerOf(to) > layerOf(from)) return 'a higher layer';
  if (layerOf(to) === SOURCES_LAYER && layerOf(from) === SOURCES_LAYER) return 'another source';
  if (layerOf(to) === layerOf(from) && reaches(to, from)) return 'a cycle';
  return undefined;
}

for (const include of includes) {
  const problem = problemWith(include);
  if (!problem) continue;
  console.error(`core/src/${include.file} includes ${include.header}: ${problem}`);
  process.exitCode = 1;
}
