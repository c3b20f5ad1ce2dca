#include "providers/kit/pi_family/plugin.h"

#include "providers/kit/listing.h"
#include "providers/kit/pi_family/lineage.h"
#include "providers/kit/pi_family/normalize.h"
#include "providers/kit/reading.h"
#include "transcript/walk.h"

namespace zarvick::kit::pi_family {

Result<Candidates> SessionFilePlugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& root : TRY(existing_roots(context, label()))) {
    for (const auto& path : TRY(collect_matching_files_pruned(root, {.extension = "jsonl"}, context.path_filter))) {
      auto candidate = TRY(file_candidate(source_name(), path));
      // An unreadable file is no copy: reading it reports what is wrong.
      if (!is_inherited_copy(context, path).value_or(false)) candidates.push_back(std::move(candidate));
    }
  }
  return sorted_by_locator(std::move(candidates));
}

Result<bool> SessionFilePlugin::is_inherited_copy(const ProviderContext& context, std::string_view path) const {
  if (!lies_among_subagents(path)) return false;
  const auto file = TRY(ShallowFile::open(context, source_name(), path));
  const auto records = TRY(parse(TRY(file.head()), 1));
  return is_inherited_subagent_copy(records.front(), path);
}

Result<std::optional<CatalogSession>> SessionFilePlugin::read_shallow(const ProviderContext& context,
                                                                      sql::Connection* store,
                                                                      const DiscoveryCandidate& candidate) {
  const auto file = TRY(ShallowFile::open(context, source_name(), candidate.locator));
  const auto records = TRY(parse(TRY(file.head()), SHALLOW_RECORDS));
  file.count_records(records.size());

  auto session = TRY(begin_shallow_session(store, candidate, records));
  const auto inherited = inherited_entries(dialect_.fields, records, candidate.locator);
  return with_summary(std::move(session), TRY(summarize(dialect_, records, inherited)));
}

Result<void> SessionFilePlugin::normalize_records(Records records, SessionRows& rows) const {
  return normalize_session(dialect_, records, rows);
}

}  // namespace zarvick::kit::pi_family
