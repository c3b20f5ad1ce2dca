/*
 * Reads the feed's revision and the store's epoch in a single statement, so that no write can fall
 * between them.
 */
#include "store/feed_head.h"

#include <optional>
#include <utility>

namespace zarvick {

Result<FeedHead> read_change_feed_head(sql::Connection& store) {
  using Row = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
  constexpr std::string_view HEAD =
      "SELECT (SELECT version FROM observation_clock WHERE singleton = 1), "
      "(SELECT epoch FROM change_feed_store WHERE singleton = 1)";
  // A subquery without a row yields NULL: a missing clock means revision 0, but a missing epoch is
  // an error.
  const auto [version, epoch] = TRY(with_context(store.one<Row>(HEAD), "reading the change-feed head"));
  if (!epoch) return fail("the change-feed store has no epoch");
  return FeedHead{.revision = feed_revision(version.value_or(0)), .epoch = static_cast<uint64_t>(*epoch)};
}

}  // namespace zarvick
