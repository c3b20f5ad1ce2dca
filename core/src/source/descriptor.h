#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace zarvick {

// Each subject's hooks are declared with the subject, so that this header stays light.
class SourceConnector;  // source/connector.h
struct Home;            // source/roots.h
struct PluginRoots;     // source/roots.h
struct ProviderRoots;   // source/roots.h
struct SweepHooks;      // source/sweep.h
struct CatalogHooks;    // source/catalog.h
class HydrateAdapter;   // source/hydrate.h
struct UsageSemantics;  // source/usage.h

/// Whether a child session's evidence can be addressed apart from its parent's.
enum class StableChildIdentity { Never, Sometimes, Always };
ENUM_NAMES(StableChildIdentity, "never", "sometimes", "always")

/// What a source records about the sessions that a session spawns.
struct RelationshipTraits {
  StableChildIdentity stable_child_identity = StableChildIdentity::Never;
  bool records_agent_type = false;
  bool records_spawn_time = false;
  bool records_evidence_locator = false;
};

/// A section of the sync state that is dropped from the file once its successor exists.
struct RetiredSection {
  std::string_view name;
  std::string_view successor;
};

/// All that the rest of the library knows of one assistant. Constant data; a hook that a source has no use for is null.
struct SourceDescriptor {
  std::string_view source;
  /// Another id under which a store may hold the source's rows; empty when there is none.
  std::string_view alias = {};
  /// Why the source has no local store; empty when it has one.
  std::string_view unavailable_reason = {};
  RelationshipTraits relationships = {};
  /// The command that resumes a session, whose id replaces the braces; empty when there is none.
  std::string_view resume_command = {};
  /// Traits that are carried for hosts; nothing in the library reads them.
  uint8_t family_code = 2;
  std::array<uint8_t, 2> second_pair = {0, 1};

  /// The version of a plugin's normaliser, which prefixes its stamps. Only plugins have one.
  std::string_view version_tag = {};
  /// Resolves a plugin's roots, once for each call.
  PluginRoots (*environment_roots)(const Home& home) = nullptr;
  /// The paths under which the source's locators must lie, where those are not its configured roots.
  std::vector<std::string> (*locator_roots)(const ProviderRoots& roots) = nullptr;

  /// Null for a source that has nothing to find.
  std::unique_ptr<SourceConnector> (*connector)() = nullptr;
  const SweepHooks* sweep = nullptr;
  const CatalogHooks* catalog = nullptr;
  /// Null for a source that cannot be hydrated.
  std::unique_ptr<HydrateAdapter> (*hydrate)() = nullptr;
  const UsageSemantics* usage = nullptr;
  std::span<const RetiredSection> retired_sections = {};

  bool is_plugin() const { return !version_tag.empty(); }
};

/// The sources in registry order, which is the order in which they are swept and listed. Engines are handed one.
using SourceTable = std::span<const SourceDescriptor* const>;

}  // namespace zarvick
