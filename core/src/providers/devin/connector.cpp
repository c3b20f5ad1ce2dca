/*
 * Connects Devin's database and transcripts to the discovery interface. Discovery opens a catalog
 * when the cache has none and leaves it there; a shallow read uses that catalog and does not open
 * one itself, so discovery has to come first. Inventory goes round the cache and only stamps
 * files.
 */
#include "providers/devin/connector.h"

#include "base/file.h"
#include "base/path.h"
#include "providers/devin/descriptor.h"
#include "sql/foreign.h"
#include "transcript/locator.h"

namespace zarvick::devin {

std::string_view Connector::source_name() const { return SOURCE; }

std::span<const EvidenceKind> Connector::evidence_kinds() const {
  using enum EvidenceKind;
  static constexpr EvidenceKind KINDS[] = {History, SessionEvent, ToolCall, FileEdit};
  return KINDS;
}

std::vector<ProviderRoot> Connector::default_roots(const ProviderContext& context) const {
  const Root root = Root::of(context.roots.home);
  return {provider_root_from_path(root.path), provider_root_from_path(root.transcripts())};
}

Result<Candidates> Connector::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  const auto cache = cache_.access();
  if (!cache.content) {
    const Root root = Root::of(context.roots.home);
    // A missing database gives an empty result, not an error. Nothing is cached then, so the next
    // call looks again.
    if (!is_regular_file(root.database())) return Candidates();
    cache.content = TRY(Catalog::open(root, context.counters));
  }
  return cache.content->list(limit, context.counters);
}

Result<Candidates> Connector::inventory_candidates(const ProviderContext& context) {
  const Root root = Root::of(context.roots.home);
  // The log is listed too, because in write-ahead mode a commit can change it and leave the
  // database file as it was.
  std::vector<std::string> files{root.database(), sql::write_ahead_log_path(root.database())};
  // A directory that cannot be listed counts as empty, and the database is still stamped.
  for (auto& entry : list_directory(root.transcripts()).value_or(std::vector<DirectoryEntry>())) {
    if (file_extension(entry.name) == "json") files.push_back(std::move(entry.path));
  }
  return stamp_file_candidates(SOURCE, files);
}

Result<std::optional<CatalogSession>> Connector::read_shallow(const ProviderContext& context, sql::Connection*,
                                                              const DiscoveryCandidate& candidate) {
  const auto cache = cache_.access();
  return cache.content ? cache.content->read_shallow(candidate.locator, context.counters) : std::nullopt;
}

}  // namespace zarvick::devin
