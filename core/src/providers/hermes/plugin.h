/*
 * Declares the Hermes plugin, which supplies the steps that a session table plugin needs: finding
 * the databases under the configured roots, naming and checking them, reading their rows and
 * normalizing a session. Most of the steps are private overrides, so they are reached through the
 * base class. Databases and paths are handled apart from rows, and the two sides meet in the label
 * of a database, which becomes the profile of its sessions.
 */
#pragma once

#include "providers/hermes/format.h"
#include "providers/kit/database/session_table_plugin.h"

namespace zarvick::hermes {

/// `HERMES_HOME` with its variables and "~" expanded, else "~/.hermes" followed by `HERMES_DATA_DIR_SUFFIX`.
PluginRoots default_roots(const Home& home);

/// One database for each profile: {root}/state.db and {root}/profiles/{name}/state.db.
class Plugin final : public kit::SessionTablePlugin<Session> {
 public:
  using SessionTablePlugin::SessionTablePlugin;

  // Covers the databases found, the homes themselves and their profiles directories. If the search
  // for databases fails, the homes are still covered.
  std::vector<ProviderRoot> configured_roots(const ProviderRoots& roots) const override;

 private:
  // The filter is not applied; every database under the roots is returned.
  Result<kit::FoundDatabases> find_databases(const ProviderRoots& roots, const PathFilter& filter) const override;
  // Looks at the file name alone, not at whether the file exists or lies under a root.
  Result<void> check_locator(const ProviderRoots& roots, std::string_view path) const override;
  Result<std::string> label_of(const ProviderRoots& roots, std::string_view path) const override;
  Result<bool> has_vanished(const ProviderRoots& roots, std::string_view path) const override;

  Result<void> check_schema(sql::Connection& database) const override;
  Result<std::vector<Session>> read_sessions(const kit::Database& database, TextView native_id,
                                             size_t limit) const override;
  Result<std::vector<Message>> read_messages(sql::Connection& database, std::string_view native_id) const override;
  Result<std::optional<std::string>> read_first_prompt(sql::Connection& database,
                                                       std::string_view native_id) const override;

  Result<void> normalize_session(const Session& session, kit::SessionRows& rows) const override;
  Result<void> withdraw(sql::Connection& store, SessionKey session) const override;
};

}  // namespace zarvick::hermes
