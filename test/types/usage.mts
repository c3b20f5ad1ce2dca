// Never run: test/package.test.mjs only compiles it.
import zarvick, * as api from 'zarvick';
import { linkGitCommit } from 'zarvick/git-hook';

async function storeCall<Name extends keyof api.SessionStoreOperations>(
  operation: Name,
  args: api.SessionStoreOperations[Name]['arguments'],
): Promise<api.SessionStoreOperations[Name]['answer']> {
  return JSON.parse(await api.sessionStoreCall(operation, JSON.stringify(args)));
}

const { databasePath: dbPath } = await zarvick.sync({ scope: 'all' });
const catalog = await api.listSessionCatalogPage({ sources: ['claude'], limit: 10 });
await api.listSessionCatalog({ after: catalog.nextCursor });

for (const { source, sessionId } of catalog.sessions) {
  const events = await api.getSessionEventsPage(sessionId, { source });
  await api.getSessionEventsPage(sessionId, { source, after: events.nextCursor });
  (await api.hydrateSession({ source, sessionId })).status satisfies 'hydrated' | 'updated' | 'unchanged';
  (await api.getSessionUsage(source, sessionId)).usage?.outputTokens satisfies number | undefined;
  (await linkGitCommit({ repo: '.', sessionId, dbPath })) satisfies string;
}

const changes = await storeCall('changes', { consumer: 'mirror', kinds: ['session'] });
await storeCall('commit_changes', { consumer: 'mirror', position: changes.position });

// @ts-expect-error: no such scope.
await api.recent({ scope: 'everywhere' });
// @ts-expect-error: options take no null.
await api.search('price', { limit: null });
// @ts-expect-error: the native function takes JSON text.
await api.linkGitCommit({ repo: '.', sessionId: 's', dbPath });
