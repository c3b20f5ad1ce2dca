// For the C++ tests: seeds a new home with every source and prints it as JSON. The caller removes it.
import { seedSources } from './every-source.mjs';
import { Sandbox } from './sandbox.mjs';

const sessions = seedSources(new Sandbox().enter());
console.log(
  JSON.stringify({
    environment: Object.entries(process.env).map(([name, value]) => `${name}=${value}`),
    sessionIds: Object.fromEntries(sessions.map(({ source, sessionId }) => [source, sessionId])),
  }),
);
