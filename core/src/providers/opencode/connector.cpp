#include "providers/opencode/connector.h"

#include <algorithm>
#include <tuple>

#include "base/path.h"
#include "providers/opencode/descriptor.h"
#include "providers/opencode/storage_catalog.h"
#include "sql/foreign.h"
#include "transcript/locator.h"

namespace zarvick::opencode {
namespace {

void keep_newest(Candidates& candidates, std::optional<size_t> limit) {
  std::ranges::sort(candidates, [](const auto& a, const auto& b) {
    return std::tie(b.activity_ms, a.locator) < std::tie(a.activity_ms, b.locator);
  });
  if (limit && candidates.size() > *limit) candidates.resize(*limit);
}

}  // namespace

auto Connector::OpenDatabases::open(const Roots& roots, const CurrentStore& store, ProviderCounters& counters)
    -> Result<OpenDatabases> {
  OpenDatabases opened;
  for (const auto& path : store.databases) {
    if (auto database = CatalogDatabase::open(path, counters)) {
      opened.databases.push_back(std::move(*database));
    } else {
      opened.unreadable.push_back({path, std::move(database.error())});
    }
  }
  if (opened.databases.empty() && !opened.unreadable.empty()) return fail(opened.unreadable.front().error);
  if (store.listing_error) {
    const std::string directory = roots.database_directory();
    const auto problem = fmt::format("could not list OpenCode channel databases in {}", utf8_lossy(directory));
    opened.unreadable.push_back({directory, store.listing_error->context(problem)});
  }
  return opened;
}

Result<Candidates> Connector::OpenDatabases::list(std::optional<size_t> limit, ProviderCounters& counters) {
  Candidates candidates;
  for (size_t index = 0; index < databases.size(); ++index) {
    auto listed = TRY(databases[index].list(limit, std::span(databases).first(index), counters));
    std::ranges::move(listed, std::back_inserter(candidates));
  }
  if (databases.size() > 1) keep_newest(candidates, limit);
  for (const auto& store : unreadable) {
    // Newer than any session, so that no limit hides the failure.
    candidates.emplace_back(unreadable_candidate(store.path)).activity_ms = INT64_MAX;
  }
  return candidates;
}

Result<std::optional<CatalogSession>> Connector::OpenDatabases::read_shallow(const std::string& session_id,
                                                                             ProviderCounters& counters) {
  for (auto& database : databases) {
    if (database.has_listed(session_id)) return database.read_shallow(session_id, counters);
  }
  return std::nullopt;
}

std::string_view Connector::source_name() const { return SOURCE; }

std::vector<ProviderRoot> Connector::default_roots(const ProviderContext& context) const {
  const Roots roots = Roots::of(context.roots.home);
  const TextView name = file_name(roots.database);
  if (!name) return {};
  return {{provider_root_from_path(roots.database_directory()).path, owned(name)}};
}

Result<Candidates> Connector::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  const Roots roots = Roots::of(context.roots.home);
  const CurrentStore store = resolve_opencode_store(roots);
  if (store.is_storage) return discover_storage(roots);
  const auto cache = cache_.access();
  if (!cache.content) cache.content = TRY(OpenDatabases::open(roots, store, context.counters));
  return cache.content->list(limit, context.counters);
}

Result<Candidates> Connector::inventory_candidates(const ProviderContext& context) {
  const Roots roots = Roots::of(context.roots.home);
  const CurrentStore store = resolve_opencode_store(roots);
  if (store.listing_error) {
    return fail(store.listing_error->context(
        fmt::format("listing OpenCode channel databases in {}", utf8_lossy(roots.database_directory()))));
  }
  std::vector<std::string> files;
  for (const auto& path : store.databases) files.insert(files.end(), {path, sql::write_ahead_log_path(path)});
  return stamp_file_candidates(SOURCE, files);
}

Result<std::optional<CatalogSession>> Connector::read_shallow(const ProviderContext& context, sql::Connection*,
                                                              const DiscoveryCandidate& candidate) {
  if (candidate.session_id_hint == candidate.locator) {
    const auto cache = cache_.access();
    return cache.content ? cache.content->read_shallow(candidate.locator, context.counters) : std::nullopt;
  }
  if (auto error = why_unreadable(candidate.locator)) return fail(std::move(*error));
  return read_storage_shallow(candidate.locator, context.counters);
}

std::optional<Error> Connector::why_unreadable(std::string_view locator) {
  const auto cache = cache_.access();
  if (!cache.content) return std::nullopt;
  for (const auto& [path, error] : cache.content->unreadable) {
    if (utf8_lossy(path) == locator) return Error(error.text());
  }
  return std::nullopt;
}

}  // namespace zarvick::opencode
