/*
 * Reads and moves the named cursors, each bound to one set of kinds. A requested list is
 * normalised and turned into text, and that text is compared with the stored one both when a drain
 * starts from the cursor and inside the commit statement. A commit is a single guarded upsert;
 * when it returns no row, `explain_refusal` reads the store again to find which guard held it
 * back.
 */
#include "change_feed/consumer_cursor.h"

#include "base/coded_result.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/time.h"
#include "store/feed_head.h"

namespace zarvick {
namespace {

// The guards are part of the statement, so that nothing can change between them and the write.
constexpr std::string_view GUARDED_COMMIT = R"sql(
    INSERT INTO consumer_cursors (name, revision, updated_ms, kinds)
    SELECT ?1, ?2, ?3, ?4
    WHERE (SELECT epoch FROM change_feed_store WHERE singleton = 1) = ?6
      AND ?2 <= (SELECT version FROM observation_clock WHERE singleton = 1)
    ON CONFLICT(name) DO UPDATE SET
        revision = CASE WHEN consumer_cursors.revision = ?5 THEN excluded.revision
                        ELSE MAX(consumer_cursors.revision, excluded.revision) END,
        updated_ms = excluded.updated_ms
    WHERE consumer_cursors.kinds = excluded.kinds
    RETURNING revision)sql";

// Always fails, naming the guard that refused.
CodedResult<Watermark> explain_refusal(sql::Connection& store, const CursorCommit& commit) {
  // Tries the guards one after another: epoch, then head, then kinds. These reads come after the
  // refused statement, so they see the store as it is now.
  const auto head = TRY(classified(read_change_feed_head(store)));
  if (head.epoch != commit.position.epoch) {
    return refuse(NativeErrorCode::WatermarkAheadOfStore,
                  "commit: the drain read the database with epoch {}, but the store's path now holds epoch {}; "
                  "the database was replaced, resync from Watermark::START",
                  commit.position.epoch, head.epoch);
  }
  if (commit.position.revision > head.revision) {
    return refuse(
        NativeErrorCode::WatermarkAheadOfStore,
        "commit: position {} is ahead of the store head {}; the database was reset, resync from Watermark::START",
        commit.position.revision, head.revision);
  }
  // With the epoch and the head in order, the kinds are what remains. Should the cursor be gone by
  // now, the stored set is reported as empty.
  const auto cursor = TRY(classified(consumer_cursor_row(store, commit.consumer)));
  return fail(kinds_mismatch_error(commit.consumer, cursor.value_or(ConsumerCursor()).kind_set, commit.kind_set));
}

}  // namespace

// Walks the feed's tables rather than the request, so the request's order and repeats have no
// effect on the result. A list that is present but empty selects no kind, unlike an absent one.
std::vector<ChangeKind> normalize_change_kinds(const std::optional<std::vector<ChangeKind>>& kinds) {
  std::vector<ChangeKind> normalized;
  for (const auto& table : feed_tables()) {
    if (!kinds || contains(*kinds, table.kind)) normalized.push_back(table.kind);
  }
  return normalized;
}

std::string change_kind_set_text(std::span<const ChangeKind> kinds) {
  // Comparing sizes is enough only because the list is normalised; repeats could make a partial
  // list look complete. Naming every kind thus gives the same text as naming none.
  if (kinds.size() == CHANGE_KIND_NAMES.size()) return std::string(ALL_KINDS_TEXT);
  std::vector<std::string_view> names;
  for (const auto kind : kinds) names.push_back(name_of(kind));
  return join(names, ",");
}

Result<std::optional<ConsumerCursor>> consumer_cursor_row(sql::Connection& store, std::string_view consumer) {
  auto row = TRY(store.find<std::pair<int64_t, std::string>>(
      "SELECT revision, kinds FROM consumer_cursors WHERE name = ?", consumer));
  if (!row) return std::nullopt;
  return ConsumerCursor{.revision = feed_revision(row->first), .kind_set = std::move(row->second)};
}

CodedError kinds_mismatch_error(std::string_view consumer, std::string_view stored_set, std::string_view drained_set) {
  return {NativeErrorCode::ConsumerKindsMismatch,
          fmt::format("changes_since: consumer {} is bound to kinds [{}] but this drain reports [{}]; a cursor is a "
                      "position in one kind set's stream, use another consumer name for another filter",
                      debug_quoted(consumer), stored_set, drained_set)};
}

CodedResult<Watermark> commit_consumer_cursor(sql::Connection& store, const CursorCommit& commit) {
  const auto [revision, epoch] = commit.position;
  // The arguments follow the numbers ?1 to ?6. With 50 stored and a position of 40, the cursor
  // stays at 50; with 90 stored and 90 as the stale revision, it drops to 40. Once lowered, it no
  // longer equals the stale revision, so committing again cannot move it back.
  const auto stored =
      TRY(classified(store.find<int64_t>(GUARDED_COMMIT, commit.consumer, revision, current_time_ms(), commit.kind_set,
                                         commit.stale_revision, static_cast<int64_t>(epoch))));
  if (!stored) return explain_refusal(store, commit);
  // Answers the stored revision, not the requested one: 50 in the first case above.
  return Watermark{feed_revision(*stored), epoch};
}

}  // namespace zarvick
