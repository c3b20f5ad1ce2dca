// The tokens of every session in the store, added up per model.
import { getSessionRequestsPage, listSessionCatalogPage, sync } from 'zarvick';

const byModel = new Map();

await sync();
let after;
do {
  const page = await listSessionCatalogPage({ limit: 1000, after });
  for (const { source, sessionId } of page.sessions) {
    let requestsAfter;
    do {
      const requests = await getSessionRequestsPage(source, sessionId, { limit: 1000, after: requestsAfter });
      for (const { model = '(unnamed)', usage } of requests.requests) {
        if (!usage) continue;
        const total = byModel.get(model) ?? { requests: 0, input: 0, cacheRead: 0, output: 0 };
        total.requests += 1;
        total.input += usage.inputTokens;
        total.cacheRead += usage.cacheReadTokens;
        total.output += usage.outputTokens;
        byModel.set(model, total);
      }
      requestsAfter = requests.nextCursor;
    } while (requestsAfter);
  }
  after = page.nextCursor;
} while (after);

for (const [model, { requests, input, cacheRead, output }] of [...byModel].sort()) {
  console.log(`${model}: ${requests} requests, ${input} input, ${cacheRead} read from cache, ${output} output`);
}
