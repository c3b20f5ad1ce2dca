import assert from 'node:assert/strict';

/** Deep equality that also holds the order of the properties. */
export function exactly(actual, expected) {
  assert.deepEqual(actual, expected);
  assert.equal(JSON.stringify(actual), JSON.stringify(expected));
}
