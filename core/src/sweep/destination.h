#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "source/descriptor.h"
#include "source/sweep.h"
#include "sql/connection.h"
#include "store/feed_head.h"
#include "sweep/destination_counts.h"

namespace zarvick {

/// "{revision}:{epoch}".
std::string destination_head_text(const FeedHead& head);

/// Prompt history can change without leaving a trace in the feed; these two numbers reveal it.
struct HistoryWatermark {
  int64_t max_id = 0;
  int64_t count = 0;

  RECORD_FIELDS(max_id, count)
};

/// The store's row counts at one position of the change feed.
struct DestinationState {
  std::optional<FeedHead> head;
  DestinationCounts counts;
  /// The sessions whose rows changed on the way here from the previous state.
  SessionSet touched_sessions;
  /// The sessions that have events, history, markers or a row of their own. Known only after a full count.
  std::optional<SessionSet> present_sessions;
  HistoryWatermark history;
  /// The store's data version on the counting connection, read before the head: while it stays the same, every write
  /// since the head was that connection's own.
  std::optional<int64_t> data_version;
};

struct CountedTable;

/// Counts the rows of the sources that could write them again. Only reads the store.
class Destination {
 public:
  Destination(sql::Connection& store, SourceTable sources);

  /// Also adds the sessions that it meets to `present`, if given.
  Result<DestinationCounts> count_rows_per_session(SessionSet* present = nullptr);
  Result<HistoryWatermark> history_watermark();

  /// The watermark as the marker keeps it beside its head: "{revision}:{epoch} {max id} {count} {sources}", where the
  /// last names the sources that the count is of.
  std::string history_watermark_text(const FeedHead& head, const HistoryWatermark& history) const;
  /// The watermark of such a text, if it was taken at `head` of the sources that this build counts.
  std::optional<HistoryWatermark> read_history_watermark(std::string_view text, const FeedHead& head) const;

  /// The state at the current head. Only the sessions that changed since `previous` are counted again, as long as they
  /// are few and the change feed can name them all.
  Result<DestinationState> advance_destination(std::optional<DestinationState> previous);

  /// The data version to keep with a head that is read after it; none when it cannot be read.
  std::optional<int64_t> data_version();

 private:
  struct SourceList {
    std::vector<std::string_view> ids;
    /// The same as an argument for `json_each`.
    std::string json;
  };

  const SourceList& sources_of(const CountedTable& table) const;
  std::string history_sources_tag() const;
  Result<RowCounts> count_one_session_rows(SessionKey session);
  Result<int64_t> count_history_up_to(int64_t max_id);
  Result<DestinationState> recount();

  // These answer false when only a full count will do.
  Result<bool> carry_forward(DestinationState& state);
  Result<bool> history_only_grew(const HistoryWatermark& previous, int64_t revision, bool alone);
  Result<bool> scan_table(const CountedTable& table, int64_t revision, SessionSet& touched);

  Result<void> recount_touched(DestinationState& state);

  sql::Connection& store_;
  SourceList event_sources_;
  SourceList history_sources_;
};

}  // namespace zarvick
