#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "source/connector.h"
#include "source/descriptor.h"
#include "source/roots.h"

// Questions to a table of sources. Ids match byte for byte.

namespace zarvick {

/// Null for an id that the table does not list.
const SourceDescriptor* find_source_descriptor(SourceTable sources, std::string_view source);

std::vector<std::string_view> source_ids(SourceTable sources);

/// A fresh connector for every source, sorted by source id.
Connectors builtin_source_connectors(SourceTable sources);

std::vector<EvidenceKind> connector_evidence_kinds(SourceTable sources, std::string_view source);

struct RelationshipCapabilities {
  std::string source;
  StableChildIdentity stable_child_identity = StableChildIdentity::Never;
  bool records_agent_type = false;
  bool records_spawn_time = false;
  bool records_evidence_locator = false;

  RECORD_FIELDS(source, stable_child_identity, records_agent_type, records_spawn_time, records_evidence_locator)
};

/// An unknown source records nothing.
RelationshipCapabilities source_relationship_capabilities(SourceTable sources, std::string_view source);

/// Whether a stored stamp was made by another version of the plugin's normaliser.
bool normalizer_version_is_stale(const SourceDescriptor& source, TextView stored_stamp);

/// Resolves every plugin's roots for `home`.
ProviderRoots resolve_provider_roots(SourceTable sources, Home home);
/// The same for this thread's home directory and environment.
ProviderRoots default_provider_roots(SourceTable sources);

/// The paths under which the source's locators must lie.
std::vector<std::string> locator_roots(const SourceDescriptor& source, const ProviderRoots& roots);

}  // namespace zarvick
