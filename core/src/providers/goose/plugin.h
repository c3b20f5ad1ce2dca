#pragma once

#include "providers/goose/format.h"
#include "providers/kit/database/session_table_plugin.h"
#include "providers/kit/write/history.h"

namespace zarvick::goose {

/// "data" in `GOOSE_PATH_ROOT`, else "goose" in the user's data directory.
PluginRoots default_roots(const Home& home);

/// Where a user's text stands in its message, as its uid says.
kit::PlaceInMessage place_of_block(const kit::UserText& text);

/// One database for each data root, at {root}/sessions/sessions.db.
class Plugin final : public kit::SessionTablePlugin<Session> {
 public:
  using SessionTablePlugin::SessionTablePlugin;

  std::vector<ProviderRoot> configured_roots(const ProviderRoots& roots) const override;

 private:
  Result<kit::FoundDatabases> find_databases(const ProviderRoots& roots, const PathFilter& filter) const override;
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
};

}  // namespace zarvick::goose
