/*
 * Answers questions about a table of source descriptors by walking it in order, and turns
 * descriptors into connectors and roots. An id is found by linear search, and one that is not
 * listed gives null, an empty list or default values. Plugin roots are resolved from a home
 * directory into a `ProviderRoots`, which `locator_roots` then reads back.
 */
#include "source/table.h"

#include <algorithm>

#include "base/environment.h"

namespace zarvick {
namespace {

/// Stands for a source that has no local store.
class EmptyConnector final : public SourceConnector {
 public:
  // Keeps only a view, so the text behind `source` must outlive the connector.
  explicit EmptyConnector(std::string_view source) : source_(source) {}

  std::string_view source_name() const override { return source_; }

  Result<Candidates> discover_candidates(const ProviderContext&, std::optional<size_t>) override { return {}; }

  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext&, sql::Connection*,
                                                     const DiscoveryCandidate&) override {
    return std::nullopt;
  }

 private:
  std::string_view source_;
};

std::unique_ptr<SourceConnector> connector_of(const SourceDescriptor& source) {
  // A descriptor without a factory still gets a connector, one whose discovery lists nothing.
  return source.connector ? source.connector() : std::make_unique<EmptyConnector>(source.source);
}

}  // namespace

const SourceDescriptor* find_source_descriptor(SourceTable sources, std::string_view source) {
  for (const SourceDescriptor* descriptor : sources) {
    if (descriptor->source == source) return descriptor;
  }
  return nullptr;
}

std::vector<std::string_view> source_ids(SourceTable sources) {
  std::vector<std::string_view> ids;
  for (const SourceDescriptor* descriptor : sources) ids.push_back(descriptor->source);
  return ids;
}

Connectors builtin_source_connectors(SourceTable sources) {
  Connectors connectors;
  for (const SourceDescriptor* descriptor : sources) connectors.push_back(connector_of(*descriptor));
  std::ranges::sort(connectors, [](const auto& a, const auto& b) { return a->source_name() < b->source_name(); });
  return connectors;
}

std::vector<EvidenceKind> connector_evidence_kinds(SourceTable sources, std::string_view source) {
  const SourceDescriptor* descriptor = find_source_descriptor(sources, source);
  if (!descriptor) return {};
  const auto connector = connector_of(*descriptor);
  const auto kinds = connector->evidence_kinds();
  // Copied into a vector because the connector, which may own what `kinds` refers to, is destroyed
  // on return.
  return {kinds.begin(), kinds.end()};
}

RelationshipCapabilities source_relationship_capabilities(SourceTable sources, std::string_view source) {
  const SourceDescriptor* descriptor = find_source_descriptor(sources, source);
  const RelationshipTraits traits = descriptor ? descriptor->relationships : RelationshipTraits{};
  return {std::string(source), traits.stable_child_identity, traits.records_agent_type, traits.records_spawn_time,
          traits.records_evidence_locator};
}

bool normalizer_version_is_stale(const SourceDescriptor& source, TextView stored_stamp) {
  // The colon closes the tag: with tag 3 the prefix is "3:", so "3:x" is current while "31:x" is
  // stale. Without a stored stamp, or for a source that is no plugin, the answer is false.
  return source.is_plugin() && stored_stamp && !stored_stamp->starts_with(fmt::format("{}:", source.version_tag));
}

ProviderRoots resolve_provider_roots(SourceTable sources, Home home) {
  ProviderRoots roots{.home = std::move(home)};
  for (const SourceDescriptor* source : sources) {
    // Reads `roots.home`, since `home` has been moved from. `emplace` keeps the first entry if an
    // id occurs twice.
    if (source->environment_roots) roots.plugins.emplace(source->source, source->environment_roots(roots.home));
  }
  return roots;
}

ProviderRoots default_provider_roots(SourceTable sources) {
  return resolve_provider_roots(sources, {home_directory()});
}

std::vector<std::string> locator_roots(const SourceDescriptor& source, const ProviderRoots& roots) {
  // The source's own function, if it has one, replaces the configured roots rather than adding to
  // them.
  if (source.locator_roots) return source.locator_roots(roots);
  const auto configured = roots.configured_roots(source.source);
  return {configured.begin(), configured.end()};
}

}  // namespace zarvick
