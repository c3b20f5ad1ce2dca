// The sessions of the last seven days, newest first, with the tool calls that each made and the tokens it used.
import { getSessionToolCallsPage, getSessionUsage, listSessionCatalogPage, sync } from 'zarvick';

const since = Date.now() - 7 * 24 * 60 * 60 * 1000;

await sync();
let after;
let recent = true;
while (recent) {
  const page = await listSessionCatalogPage({ limit: 100, after });
  for (const { source, sessionId, lastActivityMs, firstPrompt } of page.sessions) {
    // The catalog lists the most recently active sessions first.
    recent = lastActivityMs !== undefined && lastActivityMs >= since;
    if (!recent) break;

    let toolCalls = 0;
    let callsAfter;
    do {
      const calls = await getSessionToolCallsPage(source, sessionId, { limit: 1000, after: callsAfter });
      toolCalls += calls.toolCalls.length;
      callsAfter = calls.nextCursor;
    } while (callsAfter);

    const { usage } = await getSessionUsage(source, sessionId);
    const tokens = usage ? usage.inputTokens + usage.cacheReadTokens + usage.outputTokens : 0;
    console.log(`${source} ${sessionId}: ${toolCalls} tool calls, ${tokens} tokens: ${firstPrompt ?? ''}`);
  }
  after = page.nextCursor;
  recent &&= after !== undefined;
}
