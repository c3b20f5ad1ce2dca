/*
 * Finds Cline's session documents, reads them and retires the sessions whose documents are gone.
 * Discovery looks one level below each root and checks names and file types without opening a
 * document. Both the shallow read and the full import rest on `capture`, which reads a bounded
 * file and has it parsed and checked, so later steps can rely on its required fields. Retirement
 * runs in two passes, first over sessions with a proof of deletion, then over files that do not
 * count as session documents.
 */
#include <algorithm>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/path.h"
#include "providers/cline/plugin.h"
#include "providers/cline/prompts.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/retirement.h"

namespace zarvick::cline {
namespace {

// That is 33,554,432 bytes.
constexpr uint64_t MAX_DOCUMENT_BYTES = 32 << 20;

/// A session directory's document, unless it is none or no regular file; one that cannot be looked at fails the
/// listing.
Result<void> list_session(const ProviderContext& context, const DirectoryEntry& directory, Candidates& candidates) {
  // The name becomes the session ID hint, so it has to be valid text.
  if (directory.type != FileType::Directory || !is_valid_utf8(directory.name)) return {};
  const auto path = join_path(directory.path, document_name(directory.name));
  if (!kit::is_selected(context, path)) return {};
  const auto status = TRY(kit::entry_status(path));
  if (!status || !status->is_regular()) return {};
  candidates.push_back(TRY(kit::file_candidate(SOURCE, path)));
  candidates.back().session_id_hint = directory.name;
  return {};
}

// Accepts "/r/abc/abc.messages.json" and gives "abc"; "/r/abc/other.messages.json" fails, since
// the file must be named after its directory.
Result<std::string_view> session_id_of(std::string_view path) {
  const auto id = if_valid_utf8(file_name(parent_path(path).value_or("")));
  if (!id) return LABEL.fail("INVALID_PATH: no session directory");
  if (file_name(path) != document_name(*id)) {
    return LABEL.fail("INVALID_PATH: artifact name does not match session directory");
  }
  return *id;
}

// Two levels above "/r/abc/abc.messages.json" lies "/r", which has to be a configured root.
bool lies_in_a_root(const ProviderRoots& roots, std::string_view path) {
  const auto root = ancestor_path(path, 2);
  return root && kit::is_configured_root(roots, SOURCE, *root);
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& root : TRY(kit::existing_roots(context, LABEL))) {
    for (const auto& entry : TRY(list_directory(root))) {
      // Checked for each entry, so that a large root can be abandoned midway.
      TRY(check_sweep_cancelled());
      TRY(list_session(context, entry, candidates));
    }
  }
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto snapshot = TRY(capture(context.roots, candidate.locator));
  ++context.counters.files_opened;
  context.counters.bytes_read += snapshot.bytes;
  context.counters.records_inspected += snapshot.records;

  const auto& document = snapshot.payload;
  const auto session_id = TRY(FIELDS.required_text(document, "sessionId"));
  // Without a store there is nothing to compare the ID with, and the check is skipped.
  if (store) TRY(kit::check_native_id_collision(*store, LABEL, session_id, candidate.locator));
  const auto messages = document["messages"].items();
  const auto updated_at = TRY(updated_at_ms(document));
  const auto times = message_times(messages, updated_at);

  auto session = kit::shallow_session(candidate, session_id);
  // With an update time of 500 and message times 100 and 300, activity runs from 100 to 500. A
  // document without messages has its update time at both ends.
  session.first_activity_ms = times.empty() ? updated_at : times.front().ms;
  session.last_activity_ms = times.empty() ? updated_at : std::max(updated_at, times.back().ms);
  session.first_prompt = first_prompt(messages);
  return session;
}

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  // Asking for one byte beyond the limit tells a file of exactly the limit, which passes, from a
  // longer one.
  const auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, locator, MAX_DOCUMENT_BYTES + 1));
  if (bytes.size() > MAX_DOCUMENT_BYTES) return LABEL.fail("SNAPSHOT_TOO_LARGE: 32 MiB limit");
  auto document = TRY(parse_document(bytes, TRY(session_id_of(locator))));
  // Counted before the document is moved into the snapshot.
  const size_t count = document["messages"].items().size();
  return ProviderSnapshot{
      .files = {std::string(locator)}, .payload = std::move(document), .bytes = bytes.size(), .records = count};
}

kit::NativeSession Plugin::identify(const json::Value& document, std::string_view locator) const {
  return {.id = std::string(document["sessionId"].string().value_or("")), .path = std::string(locator)};
}

Result<void> Plugin::retire(sql::Connection& store, const ProviderRoots& roots) {
  // A session counts as gone only on proof. If the proof cannot be had, the failure is reported
  // and the session stays.
  const auto is_gone = [&](std::string_view session_id, std::string_view path) -> Result<bool> {
    if (file_name(path) != document_name(session_id)) return false;
    const auto proven = kit::known_locator_is_retirable(roots, SOURCE, path, "json");
    if (!proven) TRY(report_failure(store, path, proven.error().context("deletion proof unavailable")));
    return proven.value_or(false);
  };
  TRY(kit::retire_proven_sessions(
      store, SOURCE,
      {.counts_catalog_path = [&](std::string_view path) { return lies_in_a_root(roots, path); },
       .is_gone = is_gone,
       .history = reconcile_history}));
  // Earlier versions read the documents of subagents, beside their parents', as sessions of their own.
  const auto is_document = [](std::string_view path) { return session_id_of(path).has_value(); };
  // The predicate holds for "abc/abc.messages.json" but not for "abc/sub.messages.json".
  return kit::retire_unread_files(store, roots, SOURCE, is_document, reconcile_history);
}

}  // namespace zarvick::cline
