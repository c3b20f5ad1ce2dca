/*
 * Ends one epoch of the change feed and starts the next, and tells whether an older position can
 * still be followed into the present epoch. A rotation writes a link from the old epoch to its
 * successor, moves the store to the successor and then settles the consumers' cursors. The check
 * walks those links one hop at a time, so it relies on the `through_revision` that each rotation
 * recorded.
 */
#include "store/schema/epochs.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/text.h"
#include "sql/probe.h"
#include "store/change_kind.h"

namespace zarvick {
namespace {

// Bounds the walk in `epoch_leads_to`, so that links which form a loop cannot keep it running.
constexpr int LONGEST_EPOCH_CHAIN = 64;

// With kinds A, B and C, of which C is retired, a cursor on "B,C" or on all kinds is deleted,
// "B,A" is rewritten as the text for all kinds because it names each one that is left, and "A"
// stays as it is.
Result<void> carry_cursor_over(sql::Connection& store, std::string_view consumer, std::string_view kind_set,
                               std::span<const std::string_view> retired_kinds) {
  const auto kinds = split(kind_set, ",");
  if (kind_set == ALL_KINDS_TEXT || std::ranges::find_first_of(kinds, retired_kinds) != kinds.end()) {
    return store.execute("DELETE FROM consumer_cursors WHERE name = ?", consumer);
  }
  if (!std::ranges::is_permutation(kinds, CHANGE_KIND_NAMES)) return {};
  return store.execute("UPDATE consumer_cursors SET kinds = ? WHERE name = ?", ALL_KINDS_TEXT, consumer);
}

}  // namespace

Result<void> rotate_change_feed_epoch(sql::Connection& store, std::span<const std::string_view> retired_kinds) {
  const auto head = TRY(read_change_feed_head(store));
  // Epoch 7 is followed by 9. The largest unsigned value wraps to 1, since adding 2 modulo 2^64
  // keeps the lowest bit.
  const auto successor = static_cast<int64_t>(head.epoch + 2);  // Stays odd, even when it wraps.
  TRY(
      store.execute("INSERT OR REPLACE INTO change_feed_epochs (epoch, successor, through_revision, retired_kinds) "
                    "VALUES (?, ?, ?, ?)",
                    head.stored_epoch(), successor, head.revision, join(retired_kinds, ",")));
  TRY(store.execute("UPDATE change_feed_store SET epoch = ? WHERE singleton = 1", successor));

  // The cursors are read in full before the loop, which deletes and updates rows of the same
  // table.
  const auto cursors = TRY(store.all<std::pair<std::string, std::string>>("SELECT name, kinds FROM consumer_cursors"));
  for (const auto& [consumer, kind_set] : cursors) TRY(carry_cursor_over(store, consumer, kind_set, retired_kinds));
  return {};
}

Result<bool> epoch_leads_to(sql::Connection& store, FeedHead position, uint64_t store_epoch) {
  if (!TRY(sql::table_exists(store, "change_feed_epochs"))) return false;
  for (int step = 0; step < LONGEST_EPOCH_CHAIN; ++step) {
    const auto rotation = TRY(store.find<std::pair<int64_t, int64_t>>(
        "SELECT successor, through_revision FROM change_feed_epochs WHERE epoch = ?", position.stored_epoch()));
    if (!rotation) return false;
    const auto [successor, through_revision] = *rotation;
    // A revision above the last one of its epoch was not issued before that rotation, so the
    // position cannot be carried over. The same revision is tested against each later link too.
    if (position.revision > static_cast<uint64_t>(through_revision)) return false;
    position.epoch = static_cast<uint64_t>(successor);
    // Tested only after a hop: a position that is already in `store_epoch` is not accepted on that
    // ground, so callers compare the epochs themselves first.
    if (position.epoch == store_epoch) return true;
  }
  return false;
}

}  // namespace zarvick
