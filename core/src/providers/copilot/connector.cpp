#include <algorithm>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "json/parse.h"
#include "providers/copilot/plugin.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "transcript/root_entries.h"

namespace zarvick::copilot {
namespace {

constexpr uint64_t TAIL_BYTES = 16'384;

Result<std::vector<std::string>> session_directories(const ProviderContext& context, std::string_view root) {
  if (root_partially_selected(context.path_filter, root)) return rebase_paths_onto(*context.path_filter, root);
  std::vector<std::string> paths;
  for (auto& entry : TRY(list_directory(root))) paths.push_back(std::move(entry.path));
  return paths;
}

Result<std::string> read_tail(const kit::ShallowFile& file) {
  return file.read(std::max(file.size() - TAIL_BYTES, kit::WINDOW_BYTES), TAIL_BYTES);
}

/// The models of a full read, which may know of more than the head names.
Result<std::vector<std::string>> stored_models(sql::Connection& store, std::string_view session_id) {
  const auto text = TRY(store.find<std::string>(
      "SELECT models_json FROM sessions "
      "WHERE source = ?1 AND session_id = ?2 AND discovery_state = 'full' AND models_json IS NOT NULL",
      SOURCE, session_id));
  const auto list = json::parse_or_absent(text.value_or(""));
  std::vector<std::string> models;
  if (!std::ranges::all_of(list.items(), &json::Value::is_string)) return models;
  for (const auto& model : list.items()) models.emplace_back(*model.string());
  return models;
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& root : TRY(kit::existing_roots(context, LABEL))) {
    for (const auto& directory : TRY(kit::in_root_context(session_directories(context, root), LABEL, root))) {
      TRY(kit::in_root_context(check_sweep_cancelled(), LABEL, root));
      const auto journal = join_path(directory, "events.jsonl");
      if (is_regular_file(journal)) candidates.push_back(TRY(kit::file_candidate(SOURCE, journal)));
    }
  }
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, candidate.locator));
  const auto head = TRY(file.head());
  const auto latest = file.exceeds_head() ? last_record_time(TRY(read_tail(file))) : last_record_time(head);
  const auto events = TRY(parse_journal(head, kit::SHALLOW_RECORDS));
  file.count_records(events.size());

  auto session = TRY(begin_shallow_session(store, candidate, events));
  auto summary = TRY(summarize(events));
  summary.activity.last = max_present(summary.activity.last, latest);
  if (store) session.models = TRY(stored_models(*store, session.session_id));
  summary.models = with_models_of(events, std::move(session.models));
  session.agent_version = owned(events.front()["data"]["copilotVersion"].string());
  return kit::with_summary(std::move(session), std::move(summary));
}

}  // namespace zarvick::copilot
