/*
 * Fits the DeepAgents checkpoint databases into the shared database provider, whose base class
 * calls the private overrides. One group of them deals with paths: it finds the configured
 * databases, checks locators, stamps files and tells a deleted database from one that is away for
 * a moment. The other group works on an opened database: it lists threads, sums one up, sweeps
 * them into a store, and captures one as JSON that is turned into rows in a separate step.
 */
#pragma once

#include "providers/deepagents/descriptor.h"
#include "providers/kit/database/database_plugin.h"

namespace zarvick::deepagents {

inline constexpr kit::Label LABEL{SOURCE, "DeepAgents", "DEEPAGENTS"};

/// `DEEPAGENTS_SESSIONS_DB`, else ".state/sessions.db" in `DEEPAGENTS_HOME` or "~/.deepagents".
PluginRoots default_roots(const Home& home);

/// The directories of the databases, which hold their sidecars too.
std::vector<std::string> database_directories(const ProviderRoots& roots);

/// Each root is a checkpoint database, and each of its threads a session.
class Plugin final : public kit::DatabasePlugin {
 public:
  using DatabasePlugin::DatabasePlugin;

 private:
  Result<kit::FoundDatabases> find_databases(const ProviderRoots& roots, const PathFilter& filter) const override;
  Result<void> judge_unreadable_roots(const kit::FoundDatabases& found) const override;
  Result<void> check_locator(const ProviderRoots& roots, std::string_view path) const override;
  Result<Candidates> inventory_of(const ProviderRoots& roots, std::string_view path) const override;
  // True only for a configured root whose file is gone while its directory can still be listed and
  // no writer's sidecar is left.
  Result<bool> has_vanished(const ProviderRoots& roots, std::string_view path) const override;

  Result<void> check_schema(sql::Connection& database) const override;
  Result<kit::Listing> list_sessions(const kit::Database& database, size_t limit) const override;
  Result<std::optional<kit::SessionSummary>> read_summary(const kit::Database& database, std::string_view session_id,
                                                          ProviderCounters& counters) const override;
  Result<void> sweep_sessions(const kit::Database& database, const kit::StoreSession& store) const override;
  Result<std::optional<json::Value>> capture(const kit::Database& database, std::string_view session_id) const override;
  Result<void> normalize_capture(const json::Value& capture, kit::SessionRows& rows) const override;
};

}  // namespace zarvick::deepagents
