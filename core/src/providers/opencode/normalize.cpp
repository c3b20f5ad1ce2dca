/*
 * Brings what is stored for one session in line with its record, inside one transaction. Messages
 * go first, because the catalog row needs the last assistant text and the parent edge needs to
 * know whether there are events. Rows that this pass did not write and edges to other parents are
 * removed after that. An error at any step returns before the commit.
 */
#include "providers/opencode/normalize.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/number.h"
#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"
#include "ingest/sweep_write.h"
#include "providers/opencode/descriptor.h"
#include "providers/opencode/message_writer.h"

namespace zarvick::opencode {
namespace {

constexpr std::string_view PARENT_EVIDENCE = "opencode_parent_id";

int64_t first_activity_ms(const SessionRecord& record) {
  // The earlier of the two times counts: created at 500 with a first message at 300 gives 300.
  // With neither it is 0.
  return min_present(record.session.time_created, record.first_message_ms()).value_or(0);
}

Result<void> write_catalog_row(kit::SessionRewrite& rows, const SessionRecord& record, TextView last_assistant_text,
                               std::string_view raw_path) {
  const int64_t first_ms = first_activity_ms(record);
  // A session created at 500 that has no update time and no messages gets 500 for both its first
  // and its last activity.
  TRY(upsert_session_row(rows.store(),
                         {.session = rows.session(),
                          .cwd = record.cwd(),
                          .first_activity_ms = first_ms,
                          .last_activity_ms = record.last_activity_ms().value_or(first_ms),
                          .last_assistant_text = last_assistant_text,
                          .raw_path = raw_path},
                         SessionRowMode::Merge, DESCRIPTOR.catalog));
  TRY(update_session_title(rows.store(), rows.session(), record.session.title));
  return {};
}

Result<void> write_parent_edge(kit::SessionRewrite& rows, const SessionRecord& record, std::string_view raw_path) {
  const SessionRow& child = record.session;
  // A session without a parent writes no edge; one left from an earlier pass is removed by
  // drop_former_parents.
  if (!child.parent_id) return {};
  // The messages are sorted, so this is the earliest reply, and a later change of model does not
  // show in the edge.
  const auto first_reply = std::ranges::find(record.messages, "assistant", &Message::role);
  return upsert_relationship_edge(
      rows.store(), {.parent = {SOURCE, *child.parent_id},
                     .evidence_kind = PARENT_EVIDENCE,
                     .child_session_id = child.id,
                     .child_model = first_reply == record.messages.end() ? TextView() : TextView(first_reply->model),
                     .evidence_locator = raw_path,
                     .evidence_ref = child.id,
                     .spawned_at_ms = child.time_created.value_or(first_activity_ms(record)),
                     .child_has_events = rows.has_events(),
                     .replace_child_model = true});
}

Result<void> drop_former_parents(sql::Connection& store, const SessionRow& child) {
  // IS NOT also works when the parent is absent: a comparison with NULL by <> would match no row,
  // while this one then removes each stored parent. With parent p it keeps p and removes the
  // others. Edges with another kind of evidence are left alone.
  return store.execute(
      "DELETE FROM session_relationships "
      "WHERE source = ? AND child_session_id = ? AND evidence_kind = ? AND parent_session_id IS NOT ?",
      SOURCE, child.id, PARENT_EVIDENCE, child.parent_id);
}

}  // namespace

Result<uint64_t> normalize_opencode_session(sql::Connection& store, const SessionRecord& record,
                                            std::string_view raw_path) {
  TRY(check_sweep_cancelled());
  auto transaction = TRY(SweepWriteTransaction::begin(store));
  kit::SessionRewrite rows(store, {SOURCE, record.session.id});
  // The creation time wins here even over an older message: created at 500 with a first message at
  // 300 starts at 500, although the first activity is 300.
  rows.set_started_ms(record.session.time_created.value_or(first_activity_ms(record)));
  MessageWriter messages(rows, record.cwd());
  for (const Message& message : record.messages) TRY(messages.write(message, record.parts_of(message)));

  TRY(write_catalog_row(rows, record, messages.last_assistant_text(), raw_path));
  TRY(write_parent_edge(rows, record, raw_path));
  TRY(rows.drop_unwritten());
  TRY(drop_former_parents(store, record.session));
  TRY(transaction.commit());
  return rows.new_prompts();
}

}  // namespace zarvick::opencode
