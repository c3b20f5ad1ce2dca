/*
 * Decides which sessions can be passed over and writes the others. An entry has to agree twice:
 * its stamp with the source as it is now, and its kinds with what the store still holds. Both the
 * check and the making of an entry use the same SQL for the kinds, so their letters are
 * comparable. A session has to be written before its entry is made, because the letters are looked
 * up in the stored rows.
 */
#include "providers/opencode/sweep_state.h"

#include "providers/opencode/descriptor.h"
#include "providers/opencode/normalize.h"

namespace zarvick::opencode {
namespace {

/// The kinds of the session `s`.
constexpr std::string_view KINDS = R"(
  iif(EXISTS(SELECT 1 FROM session_events WHERE source = 'opencode' AND session_id = s.session_id), 'e', '') ||
  iif(EXISTS(SELECT 1 FROM session_markers WHERE source = 'opencode' AND session_id = s.session_id), 'm', '') ||
  iif(EXISTS(SELECT 1 FROM session_relationships WHERE source = 'opencode' AND child_session_id = s.session_id
               AND evidence_kind = 'opencode_parent_id'), 'r', ''))";

}  // namespace

SweepState::SweepState(SweepContext& context)
    : context(context),
      sessions(context.state, SESSIONS_SECTION),
      stores(context.state, STORES_SECTION),
      tree_sessions(context.state, TREE_SESSIONS_SECTION) {}

SweepState::~SweepState() {
  for (kit::StateSection* section : {&sessions, &stores, &tree_sessions}) section->save();
}

Result<bool> SweepState::is_intact(TextView entry, std::string_view session_id) {
  const auto fields = split_once(entry.value_or(""), ":");
  // A session selected for repair counts as not intact, whatever its entry says.
  if (!fields || session_in_sweep_scope(context.scope, {SOURCE, session_id})) return false;
  if (!stored_kinds_) {
    // One query for all sessions, kept for later calls, so it shows the store as it was when first
    // asked.
    const auto rows = TRY(context.store.all<std::pair<std::string, std::string>>(
        fmt::format("SELECT session_id, {} FROM sessions s WHERE source = 'opencode'", KINDS)));
    stored_kinds_.emplace(rows.begin(), rows.end());
  }
  const auto stored = stored_kinds_->find(session_id);
  // Each letter of the entry has to be stored, while additional ones do no harm: "em" is intact
  // against "emr" but not against "e". An entry without letters needs just the session's row.
  return stored != stored_kinds_->end() &&
         all_bytes(fields->first, [&](char kind) { return stored->second.contains(kind); });
}

Result<bool> SweepState::is_unchanged(TextView entry, std::string_view session_id, std::string_view stamp) {
  // The stamp is compared first, which spares a changed session the query for the kinds.
  const auto fields = split_once(entry.value_or(""), ":");
  return fields && fields->second == stamp ? is_intact(entry, session_id) : false;
}

Result<uint64_t> SweepState::write(const SessionRecord& record, std::string_view raw_path) {
  const uint64_t prompts = TRY(normalize_opencode_session(context.store, record, raw_path));
  context.problems.sessions.insert(SessionKey(SOURCE, record.session.id).owned());
  return prompts;
}

Result<std::string> SweepState::entry_for(std::string_view session_id, std::string_view stamp) {
  // The inner SELECT supplies the `s` that KINDS refers to. A session with events and a parent but
  // no markers gives "er:" and the stamp.
  return context.store.one<std::string>(fmt::format("SELECT {} || ':' || ?2 FROM (SELECT ?1 AS session_id) s", KINDS),
                                        session_id, stamp);
}

}  // namespace zarvick::opencode
