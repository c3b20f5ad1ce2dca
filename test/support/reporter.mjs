// Node's usual report, except that what a test file wrote to standard error is shown only when the file fails: many
// tests provoke the module's warnings on purpose.
import { Readable } from 'node:stream';
import { spec } from 'node:test/reporters';

async function* withoutExpectedWarnings(events) {
  const held = [];
  for await (const event of events) {
    if (event.type === 'test:stderr') {
      held.push(event);
      continue;
    }
    if (event.type === 'test:fail') yield* held.splice(0).filter(({ data }) => data.file === event.data.file);
    yield event;
  }
}

export default async function* report(events) {
  yield* Readable.from(withoutExpectedWarnings(events)).compose(new spec());
}
