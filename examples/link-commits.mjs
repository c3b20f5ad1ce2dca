// `node link-commits.mjs <repository>` links the repository's future commits to the most recently active session.
import { createRequire } from 'node:module';
import { installGitHooks, listSessionCatalog, sync } from 'zarvick';

const { databasePath } = await sync();
const [{ source, sessionId }] = await listSessionCatalog({ limit: 1 });

const options = { repo: process.argv[2], source, sessionId, dbPath: databasePath };
const hookModule = createRequire(import.meta.url).resolve('zarvick/git-hook');
const { hookPath } = JSON.parse(await installGitHooks(JSON.stringify(options), process.execPath, hookModule));
console.log(`${hookPath} now links each commit to ${source} session ${sessionId}`);
