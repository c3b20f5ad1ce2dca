#include "base/cancellation.h"
#include "base/file.h"
#include "base/output.h"
#include "ingest/session_rows.h"
#include "providers/junie/plugin.h"
#include "providers/junie/project.h"
#include "providers/junie/roots.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "transcript/locator.h"

namespace zarvick::junie {
namespace {

/// Whether the check of a path passed. A failure costs only that path, and is printed.
template <class T>
bool passes(std::string_view path, const Result<T>& check) {
  if (!check) print_warning("{} {}: {}", LABEL.name, utf8_lossy(path), check.error());
  return check.has_value();
}

bool is_session_directory(const ProviderRoots& roots, const DirectoryEntry& entry) {
  if (entry.type == FileType::Symlink) {
    return passes<void>(entry.path, LABEL.fail("INVALID_PATH: symlinked session directory"));
  }
  return entry.type == FileType::Directory && passes(entry.path, kit::ensure_rooted(roots, SOURCE, entry.path));
}

Result<std::string> index_stamp(const ProviderRoots& roots, std::string_view path) {
  if (!TRY(unless_not_found(stat_path(path)))) return "missing-index";
  TRY(kit::ensure_rooted(roots, SOURCE, path));
  return TRY(stat_regular_file(path)).stamp;
}

Result<void> list_sessions(const ProviderContext& context, std::string_view root, Candidates& candidates) {
  TRY(kit::ensure_rooted(context.roots, SOURCE, root));
  const auto index = join_path(root, INDEX_FILE);
  const auto stamp_suffix = ":" + TRY(index_stamp(context.roots, index));
  for (const auto& entry : TRY(list_directory(root))) {
    TRY(check_sweep_cancelled());
    if (!is_session_directory(context.roots, entry)) continue;
    const auto journal = join_path(entry.path, JOURNAL_FILE);
    if (!kit::is_selected(context, journal) && !kit::is_selected(context, index)) continue;
    if (!TRY(unless_not_found(stat_path(journal))) || !passes(journal, locate_session(context.roots, journal))) {
      continue;
    }
    candidates.emplace_back(TRY(kit::file_candidate(SOURCE, journal))).stamp += stamp_suffix;
  }
  return {};
}

/// The records of the first window; partial unless they are all that the journal holds.
Result<kit::Jsonl> read_head(const ProviderContext& context, std::string_view path) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, path));
  const auto bytes = TRY(file.read(0, kit::WINDOW_BYTES + 1));
  std::string_view lines = bytes;
  if (file.exceeds_head()) lines = kit::complete_lines(lines.substr(0, kit::WINDOW_BYTES));
  const bool first_line_is_oversized = file.exceeds_head() && lines.empty();
  auto head = first_line_is_oversized ? kit::Jsonl() : TRY(parse_journal(lines));
  head.partial |= file.exceeds_head();
  file.count_records(head.records.size());
  return head;
}

void fill_from_stored_row(kit::SessionSummary& summary, const CatalogSession& stored) {
  summary.cwd = first_present(summary.cwd, stored.cwd);
  summary.activity.first = first_present(summary.activity.first, stored.first_activity_ms);
  summary.activity.last = first_present(summary.activity.last, stored.last_activity_ms);
  summary.first_prompt = first_present(summary.first_prompt, stored.first_prompt);
  summary.title = first_present(summary.title, stored.title);
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  indexes_.clear();
  Candidates candidates;
  for (const auto& root : TRY(kit::usable_roots(context.roots, SOURCE))) {
    if (!kit::is_selected(context, root) || !TRY(unless_not_found(stat_path(root)))) continue;
    TRY(list_sessions(context, root, candidates));
  }
  return kit::latest_first(std::move(candidates), limit);
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto place = TRY(locate_session(context.roots, candidate.locator));
  const auto index = TRY(indexes_.load(context.roots, place.root, &context.counters));
  const auto index_entry = TRY(index->entry(place.native_id));
  const auto head = TRY(read_head(context, candidate.locator));
  auto summary = summarize(head.records, index_entry);
  if (store) {
    const SessionKey session{SOURCE, place.session_id};
    TRY(kit::check_native_id_collision(*store, LABEL, place.session_id, candidate.locator));
    TRY(mark_shallow_if_moved(*store, session, candidate.locator));
    TRY(update_session_title(*store, session, summary.title));
    const auto stored = head.partial ? TRY(reload_catalog_row(*store, session)) : std::nullopt;
    if (stored) fill_from_stored_row(summary, *stored);
  }
  return kit::with_summary(kit::shallow_session(candidate, place.session_id), std::move(summary));
}

}  // namespace zarvick::junie
