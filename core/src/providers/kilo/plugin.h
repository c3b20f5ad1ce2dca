#pragma once

#include "providers/kilo/format.h"
#include "providers/kit/database/session_table_plugin.h"
#include "providers/kit/write/history.h"

namespace zarvick::kilo {

/// `KILO_DB`, which may be relative to Kilo's directory in the user's data directory, else "kilo.db" there.
PluginRoots default_roots(const Home& home);

/// Each root is a database, so its sidecars lie outside the roots. They must lie in its directory instead.
class Plugin final : public kit::SessionTablePlugin<Session> {
 public:
  using SessionTablePlugin::SessionTablePlugin;

 private:
  Result<kit::FoundDatabases> find_databases(const ProviderRoots& roots, const PathFilter& filter) const override;
  Result<void> judge_unreadable_roots(const kit::FoundDatabases& found) const override;
  Result<void> check_locator(const ProviderRoots& roots, std::string_view path) const override;
  Result<bool> has_sidecar(const ProviderRoots& roots, std::string_view sidecar) const override;
  Result<bool> has_vanished(const ProviderRoots& roots, std::string_view path) const override;

  Result<void> check_schema(sql::Connection& database) const override;
  Result<kit::Listing> list_sessions(const kit::Database& database, size_t limit) const override;
  Result<std::vector<Session>> read_sessions(const kit::Database& database, TextView native_id,
                                             size_t limit) const override;
  Result<void> check_session(const Session& session) const override;
  Result<std::vector<Message>> read_messages(sql::Connection& database, std::string_view native_id) const override;
  Result<std::optional<std::string>> read_first_prompt(sql::Connection& database,
                                                       std::string_view native_id) const override;
  std::string_view sweep_noun() const override { return "scan"; }

  Result<void> normalize_session(const Session& session, kit::SessionRows& rows) const override;
  Result<void> withdraw(sql::Connection& store, SessionKey session) const override;
};

}  // namespace zarvick::kilo
