// A store that an earlier version wrote, and the sync after the upgrade that heals it.
import fs from 'node:fs';

import { provokeSweep } from './plugin.mjs';
import { assertContent, contentOf } from './soundness.mjs';
import { zarvick } from './zarvick.mjs';

/**
 * Makes the store look as the version whose tag was `earlier` left it, which had yet to read the plugins' sessions
 * again and to drop their earlier edits. `tags` is one pair [current, earlier], or a list of them; the two are equal for
 * a version that wrote other rows under the tag that a plugin has now.
 */
export function stampAsEarlier(box, tags) {
  for (const [current, earlier] of Array.isArray(tags[0]) ? tags : [tags]) {
    fs.writeFileSync(box.statePath, fs.readFileSync(box.statePath, 'utf8').replaceAll(current, earlier));
    box.sql(`UPDATE sessions SET source_stamp = replace(source_stamp, '${current}', '${earlier}')`);
  }
  changeState(box, (state) => {
    delete state.plugin_sessions_reread;
    delete state.plugin_earlier_edits_dropped;
  });
  adoptStoreRows(box);
  provokeSweep(box);
}

/**
 * From [current, raised], the tags under which an earlier version may have written a store: one that was raised past
 * the plugin's present tag, or that tag.
 */
export const EARLIER_TAGS = [(tags) => tags, ([current]) => [current, current]];

/**
 * Checks that a store which this version synced, given by `addOlder` the rows that the version tagged `tags[1]` wrote
 * besides, is at the next sync as it was: as a sync into an empty store leaves it.
 */
export async function assertEarlierRowsGo(box, tags, addOlder) {
  const cold = contentOf(box.dbPath);
  addOlder();
  stampAsEarlier(box, tags);
  await zarvick.sync();
  assertContent(box.dbPath, cold);
}

/**
 * Has the sync state hold the store's present rows as the ones that its last sync left, as a store that an earlier
 * version wrote holds them: the next sync then finds no change made behind its back, and heals only by its upgrades.
 */
export function adoptStoreRows(box) {
  const [[revision, storedEpoch, maxId, count]] = box.rows(`SELECT
    max(coalesce((SELECT version FROM observation_clock WHERE singleton = 1), 0), 0),
    CAST((SELECT epoch FROM change_feed_store WHERE singleton = 1) AS TEXT),
    (SELECT coalesce(max(id), 0) FROM history), (SELECT count(*) FROM history)`);
  // The epoch is kept as a signed 64-bit integer, and named unsigned.
  const head = `${revision}:${BigInt.asUintN(64, BigInt(storedEpoch))}`;
  changeState(box, (state) => {
    const sourcesTag = state.destination_history.split(' ')[3];
    state.destination_head = head;
    state.destination_history = `${head} ${maxId} ${count} ${sourcesTag}`;
  });
}

/** Rewrites the box's sync state as `change` alters it. */
export function changeState(box, change) {
  const state = JSON.parse(fs.readFileSync(box.statePath, 'utf8'));
  change(state);
  fs.writeFileSync(box.statePath, JSON.stringify(state));
}
