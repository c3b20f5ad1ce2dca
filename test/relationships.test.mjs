import assert from 'node:assert/strict';
import { test } from 'node:test';

import { exactly } from './support/exactly.mjs';
import { allPages, storeWith } from './support/rows.mjs';
import { zarvick } from './support/zarvick.mjs';

const ROOT = { source: 'claude', sessionId: 'r' };

/** The edge written as "parent>child", which is also its uid; "parent>" names no child. */
function edge(uid, more) {
  const [parent_session_id, child] = uid.split('>');
  const link = child ? { child_session_id: child } : { identity_status: 'unlinked' };
  return { parent_session_id, relationship_uid: uid, ...link, ...more };
}

const uids = (edges) => edges.map((entry) => entry.relationshipUid);
const unlinked = (locator, relationshipUid) => ({
  code: 'RELATIONSHIP_UNLINKED_CHILD',
  message: `claude evidence at ${locator} has no stable child identity; events are not independently addressable`,
  relationshipUid,
});

/** The tree in a line: each node as its id and child count, with "!" when it is truncated. */
const outline = (tree) =>
  tree.nodes.map((node) => `${node.sessionId}${node.childCount}${node.truncated ? '!' : ''}`).join(' ');

test('an edge has exactly its properties, and only its child can be null', async (t) => {
  const details = {
    child_agent_type: 'type',
    child_agent_name: 'name',
    child_model: 'model',
    spawn_depth: 1,
    evidence_locator: '/l',
    evidence_ref: 'ref',
    child_has_events: 1,
    spawned_at_ms: 5,
    origin_session_id: 'o',
  };
  await storeWith(t, { session_relationships: [edge('r>a', details), edge('r>')] });
  const common = { source: 'claude', parentSessionId: 'r' };
  exactly((await zarvick.getSessionChildrenPage(ROOT)).children, [
    {
      ...common,
      childSessionId: 'a',
      relationship: 'delegated',
      identityStatus: 'observed',
      childAgentType: 'type',
      childAgentName: 'name',
      childModel: 'model',
      spawnDepth: 1,
      evidenceKind: 'test',
      evidenceLocator: '/l',
      evidenceRef: 'ref',
      childHasEvents: true,
      spawnedAtMs: 5,
      createdMs: 1,
      relationshipUid: 'r>a',
      originSessionId: 'o',
    },
    {
      ...common,
      childSessionId: null,
      relationship: 'delegated',
      identityStatus: 'unlinked',
      evidenceKind: 'test',
      childHasEvents: false,
      createdMs: 1,
      relationshipUid: 'r>',
    },
  ]);
});

test('children page by spawn time and uid, the untimed last', async (t) => {
  const times = { 'r>b': 30, 'r>d': 10, 'r>c': null, 'r>e': 10, 'r>a': null };
  await storeWith(t, {
    session_relationships: Object.entries(times).map(([uid, spawned_at_ms]) => edge(uid, { spawned_at_ms })),
  });
  const pages = await allPages((after) => zarvick.getSessionChildrenPage({ ...ROOT, limit: 1, after }));
  assert.deepEqual(
    pages.flatMap((page) => uids(page.children)),
    ['r>d', 'r>e', 'r>b', 'r>a', 'r>c'],
  );
  exactly(pages[2].nextCursor, { spawnedAtMs: 30, relationshipUid: 'r>b' });
  exactly(pages[3].nextCursor, { relationshipUid: 'r>a' });
});

test('continuity edges are followed only when their kind is named', async (t) => {
  const kinds = {
    'r>a': 'delegated',
    'r>b': 'materialized_local',
    'r>c': 'continuation',
    'r>d': 'fork',
    'r>e': 'resume',
  };
  await storeWith(t, {
    session_relationships: Object.entries(kinds).map(([uid, relationship]) => edge(uid, { relationship })),
  });
  const cases = [
    [undefined, 'ab'],
    [[], 'ab'],
    [['fork'], 'd'],
    [['resume', 'delegated', 'resume'], 'ae'],
  ];
  for (const [relationshipKinds, expected] of cases) {
    const { children } = await zarvick.getSessionChildrenPage({ ...ROOT, relationshipKinds });
    const { nodes } = await zarvick.getSessionTree({ ...ROOT, relationshipKinds });
    assert.equal(children.map((child) => child.childSessionId).join(''), expected);
    assert.equal(nodes.map((node) => node.sessionId).join(''), `r${expected}`);
  }
});

test('the report sorts edges by role and explains what is unresolved', async (t) => {
  await storeWith(t, {
    session_relationships: [
      edge('r>a', { identity_status: 'unlinked', evidence_locator: '/a' }),
      edge('r>'),
      edge('q>r'),
      edge('p>r'),
      edge('r>r', { relationship: 'resume' }),
      edge('z>r', { relationship: 'fork' }),
      edge('b>r', { relationship: 'continuation' }),
      edge('r>x', { source: 'codex' }),
    ],
    session_continuity_evidence: [
      { session_id: 'r', locator: '/late', pending_reason: 'no parent' },
      { session_id: 'r', locator: '/settled' },
    ],
  });
  const report = await zarvick.getSessionRelationships(ROOT);
  assert.deepEqual([report.asParent, report.asChild, report.continuity].map(uids), [
    ['r>', 'r>a'],
    ['p>r', 'q>r'],
    ['b>r', 'r>r', 'z>r'],
  ]);
  exactly(report.diagnostics, [
    unlinked('unknown', 'r>'),
    unlinked('/a', 'r>a'),
    {
      code: 'RELATIONSHIP_CONTINUITY_UNRESOLVED',
      message: 'claude continuity evidence at /late is unresolved: no parent',
    },
  ]);
});

test('the tree lists each session once, depth first, and reports cycles', async (t) => {
  await storeWith(t, {
    session_relationships: [
      edge('r>a', { child_has_events: 1 }),
      ...['r>b', 'a>c', 'b>c', 'c>r', 'b>b', 'c>'].map((uid) => edge(uid)),
    ],
    session_events: [{ session_id: 'r' }],
  });
  const tree = await zarvick.getSessionTree(ROOT);
  const cycle = (id, relationshipUid) => ({
    code: 'RELATIONSHIP_CYCLE',
    message: `${id} already appears in this branch; not expanded again`,
    relationshipUid,
  });
  assert.equal(outline(tree), 'r2 a1 c1! b2!');
  assert.deepEqual(
    tree.nodes.map((node) => node.hasEvents),
    [true, true, false, false],
  );
  assert.deepEqual(tree.diagnostics, [unlinked('unknown', 'c>'), cycle('r', 'c>r'), cycle('b', 'b>b')]);
  assert.deepEqual([uids(tree.unlinked), tree.truncated, tree.maxDepthReached], [['c>'], false, 2]);

  const { relationship } = tree.nodes[2];
  assert.equal(relationship.relationshipUid, 'a>c');
  exactly(tree.nodes[2], {
    source: 'claude',
    sessionId: 'c',
    depth: 2,
    parentSessionId: 'a',
    relationship,
    childCount: 1,
    hasEvents: false,
    truncated: true,
  });
});

test('bounds cut the tree and mark the nodes that lost children', async (t) => {
  await storeWith(t, { session_relationships: ['r>a', 'r>z', 'a>b', 'b>c', 'b>d', 'z>'].map((uid) => edge(uid)) });
  const tooMany = (count) => ({ code: 'RELATIONSHIP_TREE_TRUNCATED', message: `tree exceeded max_nodes=${count}` });
  const tooDeep = {
    code: 'RELATIONSHIP_TREE_DEPTH_LIMIT',
    message: 'a has children beyond max_depth=1; not expanded',
    relationshipUid: 'r>a',
  };
  const cases = [
    [{ maxDepth: 1 }, 'r2 a1! z0', [tooDeep, unlinked('unknown', 'z>')], true],
    [{ maxNodes: 1 }, 'r2!', [tooMany(1)], true],
    [{ maxNodes: 4 }, 'r2! a1 b2! c0', [tooMany(4)], true],
    [{ maxNodes: 6, maxDepth: 3 }, 'r2 a1 b2 c0 d0 z0', [unlinked('unknown', 'z>')], false],
  ];
  for (const [bounds, ...expected] of cases) {
    const tree = await zarvick.getSessionTree({ ...ROOT, ...bounds });
    assert.deepEqual([outline(tree), tree.diagnostics, tree.truncated], expected);
  }
});

test("each source reports what its children's edges record", async (t) => {
  await storeWith(t, {});
  const answers = [
    ['claude', 'sometimes', true, true, true],
    ['pi', 'never', false, false, false],
    ['omp', 'never', false, false, false],
    ['kimi', 'never', false, false, false],
    ['qwen-code', 'never', false, false, false],
    ['codebuddy', 'never', false, false, false],
    ['cline', 'never', false, false, false],
    ['kilo', 'never', false, false, false],
    ['openclaw', 'never', false, false, false],
    ['copilot', 'never', false, false, false],
    ['capy', 'never', false, false, false],
  ];
  for (const [source, ...want] of answers) {
    const { capabilities } = await zarvick.getSessionRelationships({ source, sessionId: 'r' });
    const { stableChildIdentity, recordsAgentType, recordsSpawnTime, recordsEvidenceLocator } = capabilities;
    assert.deepEqual([stableChildIdentity, recordsAgentType, recordsSpawnTime, recordsEvidenceLocator], want, source);
  }
});
