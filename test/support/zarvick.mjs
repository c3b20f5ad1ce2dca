// The module under test: the package itself, or the instrumented build that ZARVICK_TEST_MODULE names.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

/** What a child process or a worker passes to `require` to load the same module. */
export const modulePath = process.env.ZARVICK_TEST_MODULE ?? fileURLToPath(new URL('../..', import.meta.url));

export const zarvick = createRequire(import.meta.url)(modulePath);

/** A `sessionStoreCall` with its arguments and its answer as values. */
export async function storeCall(operation, args = {}) {
  return JSON.parse(await zarvick.sessionStoreCall(operation, JSON.stringify(args)));
}

/** For `assert.rejects`: an error with this code whose message is `message` (a text) or matches it (a pattern). */
export function coded(code, message = /^/) {
  const prefix = `TOVANIHISTORY_NATIVE::${code}::`;
  if (typeof message === 'string') return { message: prefix + message };
  return (error) => error.message.startsWith(prefix) && message.test(error.message.slice(prefix.length));
}
