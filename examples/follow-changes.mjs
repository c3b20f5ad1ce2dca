// Prints what has changed in the store since this script last ran.
import { sessionStoreCall, sync } from 'zarvick';

const call = async (operation, args) => JSON.parse(await sessionStoreCall(operation, JSON.stringify(args)));
const reader = { consumer: 'example', kinds: ['session', 'history'] };

await sync();
let page;
do {
  page = await call('changes', reader);
  for (const { op, kind, sourceName, sessionId } of page.changes) console.log(op, kind, sourceName, sessionId);
  // Commit only what has been dealt with: after a crash, the rest comes again.
  await call('commit_changes', { ...reader, position: page.position });
} while (!page.done);
