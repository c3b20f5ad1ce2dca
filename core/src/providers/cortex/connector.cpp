/*
 * Finds Cortex conversations, reads them shallowly for a catalog or in full for a snapshot, and
 * retires stored ones whose files are gone. A conversation is a metadata document with an optional
 * history sidecar beside it, and both reads treat the two as one unit. They check the document
 * against its filename, add the sidecar if there is one, and compare a stamp over both files after
 * reading, so that a mix of old and new content is refused.
 */
#include <algorithm>

#include "base/cancellation.h"
#include "base/number.h"
#include "base/output.h"
#include "base/path.h"
#include "providers/cortex/history.h"
#include "providers/cortex/plugin.h"
#include "providers/cortex/roots.h"
#include "providers/kit/files/journal.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/retirement.h"

namespace zarvick::cortex {
namespace {

// Decides whether a directory entry is a conversation's document. It also counts as selected when
// just its sidecar is, so a change to the history alone still leads to the conversation.
bool is_selected_document(const ProviderContext& context, const DirectoryEntry& entry) {
  // A sidecar ends in "jsonl" and is thus no candidate of its own.
  if (entry.type != FileType::Regular || file_extension(entry.name) != "json") return false;
  if (entry.name.contains(".back.")) return false;
  if (kit::is_selected(context, entry.path)) return true;
  const auto sidecar = sidecar_name(entry.path);
  return sidecar && kit::is_selected(context, *sidecar);
}

// A file that cannot be stamped gives a warning and is skipped, so it does not end the discovery
// of the others.
void add_candidate(std::string_view path, Candidates& candidates) {
  auto observed = conversation_stamp(path);
  if (!observed) return print_warning("Cortex discovery skipped {}: {}", utf8_lossy(path), observed.error());
  candidates.push_back({.activity_ms = observed->activity_ms,
                        .locator = utf8_lossy(path),
                        .stamp = std::move(observed->stamp),
                        .source = std::string(SOURCE)});
}

/// Absent when the conversation has none. A link that leads nowhere is one, which then cannot be read.
Result<std::optional<std::string>> find_sidecar(std::string_view path) {
  auto sidecar = TRY(sidecar_name(path));
  // Just "not found" means absent; another error, such as a denied access, is passed on.
  if (!TRY(unless_not_found(lstat_path(sidecar)))) return std::nullopt;
  return sidecar;
}

Result<kit::SessionSummary> summarize_window(const ProviderContext& context, const json::Value& metadata,
                                             TextView sidecar) {
  // Without a sidecar the records come from the array inside the metadata.
  const auto records = TRY(parse_history(metadata, sidecar));
  context.counters.records_inspected += records.size();
  return summarize(metadata, records);
}

/// From the sidecar's opening records, but for the last activity, which its final window gives too.
Result<kit::SessionSummary> summarize_sidecar(const ProviderContext& context, const json::Value& metadata,
                                              std::string_view sidecar) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, sidecar));
  const auto head = TRY(file.head_with_opening_record());
  // The opening record did not end within the part that was read, so there is nothing whole to
  // summarize. An empty sidecar passes and yields a summary without times.
  if (!head.empty() && !head.contains('\n')) {
    return LABEL.fail("OVERSIZED_OPENING_RECORD: no complete record within 8 MiB");
  }
  auto summary = TRY(summarize_window(context, metadata, head));
  // The lines after the head are parsed on their own. Their title and first prompt are ignored,
  // because the session's opening lies in the head.
  const auto late = TRY(summarize_window(context, metadata, TRY(file.lines_after(head))));
  // The larger time wins: a head that ends at 1000 and a late window at 5000 give 5000. Late
  // records without a time may be given the creation time, which must not pull the head's value
  // back.
  summary.activity.last = max_present(summary.activity.last, late.activity.last);
  return summary;
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  Candidates candidates;
  for (const auto& root : TRY(kit::existing_roots(context, LABEL))) {
    for (const auto& entry : TRY(list_directory(root))) {
      // Checked for each entry, so that a sweep over a large directory can be stopped midway.
      TRY(check_sweep_cancelled());
      if (is_selected_document(context, entry)) add_candidate(entry.path, candidates);
    }
  }
  // The limit can be applied only here, since the latest ones are not known until the roots have
  // been listed in full.
  return kit::latest_first(std::move(candidates), limit);
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto& path = candidate.locator;
  const auto document = TRY(read_metadata(context.roots, path));
  ++context.counters.files_opened;
  context.counters.bytes_read += document.size();
  // The filename gives the id, and parse_metadata refuses a document that names another.
  const auto id = TRY(filename_session_id(path));
  const auto metadata = TRY(parse_metadata(document, id));

  const auto sidecar = TRY(find_sidecar(path));
  auto summary =
      TRY(sidecar ? summarize_sidecar(context, metadata, *sidecar) : summarize_window(context, metadata, std::nullopt));
  const auto created = TRY(created_at(metadata));
  // A conversation without records begins and ends at its creation. The creation time must be
  // valid even when the records have times.
  summary.activity = {summary.activity.first.value_or(created), summary.activity.last.value_or(created)};

  // Without a store there is nothing to collide with, and the check is left out.
  if (store) TRY(kit::check_native_id_collision(*store, LABEL, id, path));
  // Compared with the stamp from discovery, so a change at any point since then is an error. It
  // has to follow the last read.
  if (TRY(conversation_stamp(path)).stamp != candidate.stamp) {
    return LABEL.fail("CHANGED_DURING_CAPTURE: shallow metadata and sidecar changed; retry");
  }
  return kit::with_summary(kit::shallow_session(candidate, id), std::move(summary));
}

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  // Taken before the first read and compared after the last one; the reads between them are valid
  // only if both stamps agree.
  const auto before = TRY(conversation_stamp(locator));
  const auto document = TRY(read_metadata(roots, locator));
  auto metadata = TRY(parse_metadata(document, TRY(filename_session_id(locator))));
  ProviderSnapshot snapshot{.files = {std::string(locator)}, .bytes = document.size()};
  std::optional<std::string> sidecar;
  if (const auto path = TRY(find_sidecar(locator))) {
    sidecar = TRY(kit::read_rooted_file(roots, SOURCE, *path));
    snapshot.files.push_back(*path);
    snapshot.bytes += sidecar->size();
  }
  if (TRY(conversation_stamp(locator)).stamp != before.stamp) {
    return LABEL.fail("CHANGED_DURING_CAPTURE: snapshot and sidecar changed; retry");
  }

  // The records are built from the metadata, so this must come before the metadata is moved into
  // the payload.
  auto records = TRY(parse_history(metadata, sidecar));
  snapshot.records = records.size();
  json::Object payload;
  payload.set("entries", std::move(records));
  payload.set("metadata", std::move(metadata));
  // The sidecar's unfinished end is kept apart from the records, and identify calls the session
  // partial when it is not empty. A history inside the metadata has no such tail.
  payload.set("tail", sidecar ? kit::tail_as_numbers(*sidecar) : json::Array());
  snapshot.payload = std::move(payload);
  return snapshot;
}

kit::NativeSession Plugin::identify(const json::Value& payload, std::string_view locator) const {
  return {.id = std::string(payload["metadata"]["session_id"].string().value_or("")),
          .path = std::string(locator),
          .partial = !payload["tail"].items().empty()};
}

Result<void> Plugin::retire(sql::Connection& store, const ProviderRoots& roots) {
  // Discovery lists the roots without going into subdirectories, so a path counts only when its
  // parent is itself a root.
  const auto lies_directly_in_a_root = [&](std::string_view path) {
    const auto is_parent = [&](std::string_view root) { return paths_equal(parent_path(path).value_or(""), root); };
    return std::ranges::any_of(roots.configured_roots(SOURCE), is_parent);
  };
  // A conversation is gone only when neither the document nor the sidecar is left to hold
  // evidence.
  const auto is_gone = [&](std::string_view, std::string_view path) { return conversation_is_gone(roots, path); };
  return kit::retire_proven_sessions(store, SOURCE,
                                     {.counts_catalog_path = lies_directly_in_a_root, .is_gone = is_gone});
}

}  // namespace zarvick::cortex
