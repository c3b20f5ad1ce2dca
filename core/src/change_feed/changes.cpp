/*
 * Opens a drain of the change feed and hands out its changes one at a time. `changes_since`
 * borrows a pooled reader, checks the schema and the query, then fixes the head and the start;
 * `check_start` must come last, because it judges what `resolve_drain_start` has set.
 * `next_change` refills an empty batch through `fill`, which reads between the position and that
 * fixed head. `commit` stores the position through a separate writable connection.
 */
#include "change_feed/changes.h"

#include <algorithm>

#include "base/coded_result.h"
#include "change_feed/batch.h"
#include "change_feed/consumer_cursor.h"
#include "sql/transaction.h"
#include "store/feed_head.h"
#include "store/open.h"
#include "store/schema/epochs.h"

namespace zarvick {
namespace {

using enum NativeErrorCode;

// Without the first check, CONSUMER with no consumer named would find no cursor and quietly start
// from revision 0.
CodedResult<void> check_query(Watermark from, const ChangeQuery& query) {
  if (from == Watermark::CONSUMER && !query.consumer) {
    return refuse(InvalidArgument, "changes_since: Watermark::CONSUMER needs ChangeQuery::consumer to name the cursor");
  }
  if (query.session && query.consumer) {
    return refuse(InvalidArgument,
                  "changes_since: ChangeQuery::session is a one-shot read and cannot name a consumer; a cursor "
                  "committed from one session's changes would skip every other session's. Drain the session from "
                  "Watermark::START without a consumer, and keep the named cursor for the whole feed");
  }
  if (query.session && (query.session->source.empty() || query.session->session_id.empty())) {
    return refuse(InvalidArgument, "changes_since: ChangeQuery::session needs a nonempty source and session id");
  }
  return {};
}

// A reader of every kind holds copies of the kinds that a rotation retired, so it never carries over.
Result<bool> epoch_successor(sql::Connection& store, Watermark position, uint64_t store_epoch, bool every_kind) {
  if (position.epoch == store_epoch) return true;
  if (every_kind) return false;
  return epoch_leads_to(store, {.revision = position.revision, .epoch = position.epoch}, store_epoch);
}

// Answers the table's own name for a source; the first match in table order wins. The test for an
// empty name keeps it from matching an empty alias.
TextView canonical_source(SourceTable sources, std::string_view name) {
  for (const auto* source : sources) {
    if (source->source == name || (!name.empty() && source->alias == name)) return source->source;
  }
  return std::nullopt;
}

}  // namespace

CodedResult<Changes> changes_since(SourceTable sources, const SessionStore& store, Watermark from, ChangeQuery query) {
  auto connection = TRY(with_code(DatabaseOpenFailed, store.readers->open_read_connection()));
  if (!TRY(classified(connection.ensure_reader_schema_checked(change_feed_schema_is_current)))) {
    return refuse(DatabaseOpenFailed, "{}", stale_store_message(store.path, "change-feed"));
  }
  TRY(check_query(from, query));
  Changes drain(sources, store, std::move(connection), std::move(query));
  TRY(drain.resolve_drain_start(from));
  TRY(drain.check_start(from));
  return drain;
}

// `kinds_` is built from the member `query_`, since the parameter has been moved from by then.
// This relies on `query_` being declared before `kinds_`.
Changes::Changes(SourceTable sources, SessionStore store, PooledReadConnection connection, ChangeQuery query)
    : sources_(sources),
      store_(std::move(store)),
      connection_(std::move(connection)),
      query_(std::move(query)),
      kinds_(normalize_change_kinds(query_.kinds)) {}

// The cursor and the head are read from one snapshot.
CodedResult<void> Changes::resolve_drain_start(Watermark from) {
  auto snapshot = TRY(classified(sql::Transaction::deferred(*connection_)));
  std::optional<ConsumerCursor> cursor;
  // Read for an explicit start too, because a later commit must know whether the stored cursor is
  // stale.
  if (query_.consumer) cursor = TRY(classified(consumer_cursor_row(*connection_, *query_.consumer)));

  if (from == Watermark::CONSUMER) {
    const auto kind_set = change_kind_set_text(kinds_);
    if (cursor && cursor->kind_set != kind_set) {
      return fail(kinds_mismatch_error(*query_.consumer, cursor->kind_set, kind_set));
    }
    from.revision = cursor ? cursor->revision : 0;
  }

  const auto head = TRY(classified(read_change_feed_head(*connection_)));
  head_ = {head.revision, head.epoch};
  // The head's epoch replaces that of `from`: START {0, 0} with a head of {40, 7} becomes {0, 7}.
  // `check_start` is given the original to judge.
  position_ = {from.revision, head.epoch};
  // With a cursor at 90 and a head of 40, 90 is kept, so that a drain from START can lower the
  // cursor on commit.
  if (cursor && cursor->revision > head.revision) stale_cursor_ = cursor->revision;
  return classified(snapshot.commit());
}

CodedResult<void> Changes::check_start(Watermark from) {
  const bool symbolic = from == Watermark::START || from == Watermark::CONSUMER;
  const bool every_kind = kinds_.size() == CHANGE_KIND_NAMES.size();
  if (!symbolic && !TRY(classified(epoch_successor(*connection_, from, head_.epoch, every_kind)))) {
    return refuse(WatermarkAheadOfStore,
                  "changes_since: watermark {} was not issued by this store (epoch {}, this store's is {}); "
                  "the database was reset or replaced, resync from Watermark::START",
                  from.revision, from.epoch, head_.epoch);
  }
  // Tests the resolved position, as CONSUMER itself holds UINT64_MAX. A position equal to the head
  // passes and gives an empty drain.
  if (position_.revision > head_.revision) {
    return refuse(WatermarkAheadOfStore,
                  "changes_since: watermark {} is ahead of the store head {}; "
                  "the database was reset or replaced, resync from Watermark::START",
                  position_.revision, head_.revision);
  }
  return {};
}

CodedResult<std::optional<FeedChange>> Changes::next_change() {
  if (batch_.empty() && !done_) TRY(fill());
  if (done_) return std::nullopt;
  FeedChange change = std::move(batch_.front());
  batch_.pop_front();
  change.source = canonical_source(sources_, change.source_name);
  // Moves with each change handed out, not with each batch fetched, so a commit in mid-batch does
  // not record the batch's end.
  position_.revision = change.revision;
  return change;
}

CodedResult<void> Changes::fill() {
  done_ = true;  // And so it stays when the fetch fails.
  // A limit of 0 gives 1000, 250 stays 250, and 50000 is cut to 10000.
  const ChangeWindow window{
      .kinds = kinds_,
      .session = query_.session,
      .after = position_.revision,
      .through = head_.revision,
      .limit = query_.limit == 0 ? DEFAULT_CHANGE_BATCH : std::min(query_.limit, MAX_CHANGE_BATCH),
  };
  if (window.after == window.through) return {};
  batch_ = TRY(classified(fetch_change_batch(*connection_, window)));
  done_ = batch_.empty();
  // No matching change is left up to the head, so the position skips to it. After a last change at
  // 31 with a head of 40, the next drain need not scan 32 to 40 again.
  if (done_) position_ = head_;
  return {};
}

CodedResult<Watermark> Changes::commit() const {
  if (!query_.consumer) {
    return refuse(InvalidArgument, "changes_since: commit needs ChangeQuery::consumer to name the cursor");
  }
  if (store_.mode == SessionStore::Mode::ReadOnly) {
    return refuse(UnsupportedOperation, "SessionStore was opened read-only; `Changes::commit` needs a writable handle");
  }
  // The pool's connections are read-only, so each commit opens its own writer.
  auto writer = TRY(with_code(DatabaseOpenFailed, open_store(store_.path)));
  return commit_consumer_cursor(writer, {.consumer = *query_.consumer,
                                         .kind_set = change_kind_set_text(kinds_),
                                         .position = position_,
                                         .stale_revision = stale_cursor_});
}

}  // namespace zarvick
