#include "providers/openclaw/agents.h"

#include "base/cancellation.h"
#include "base/file.h"
#include "base/hash.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/text.h"
#include "providers/kit/database/database_files.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"
#include "providers/openclaw/descriptor.h"

namespace zarvick::openclaw {
namespace {

constexpr size_t MAX_AGENT_ENTRIES = 1024;
constexpr size_t ROOT_DIGEST_DIGITS = 12;

Result<void> add_agents_of(const ProviderRoots& roots, std::string_view root, Paths& agents) {
  const auto directory = join_path(root, "agents");
  if (!TRY(kit::is_present_in_roots(DESCRIPTOR, roots, root))) return {};
  if (!TRY(kit::is_present_in_roots(DESCRIPTOR, roots, directory))) return {};
  auto entries = TRY(list_directory(directory));
  if (entries.size() > MAX_AGENT_ENTRIES) {
    return fail("OpenClaw agent enumeration exceeds {} entries", MAX_AGENT_ENTRIES);
  }
  for (auto& entry : entries) {
    TRY(check_sweep_cancelled());
    // An agent that leads nowhere or out of the roots fails the enumeration, so that none of its sessions is retired.
    TRY(kit::ensure_rooted(roots, SOURCE, entry.path));
    if (is_directory(entry.path)) agents.push_back(std::move(entry.path));
  }
  return {};
}

bool is_agent_id(std::string_view name) { return !name.starts_with('.') && all_alphanumeric_or(name, "-._"); }

}  // namespace

Result<Paths> enumerate_agents(const ProviderRoots& roots) {
  Paths agents;
  for (const auto& root : roots.configured_roots(SOURCE)) {
    TRY(check_sweep_cancelled());
    TRY(add_agents_of(roots, root, agents));
  }
  sort_unique_paths(agents);
  return agents;
}

Result<std::optional<std::string>> agent_database_path(std::string_view agent_directory) {
  auto database = join_path(agent_directory, "agent", DATABASE_NAME);
  if (!TRY(kit::is_present(database))) return std::nullopt;
  TRY(check_agent_dir_name(database));
  return database;
}

Result<Paths> list_agent_databases(const ProviderRoots& roots) {
  Paths databases;
  for (const auto& agent : TRY(enumerate_agents(roots))) {
    if (auto database = TRY(agent_database_path(agent))) databases.push_back(std::move(*database));
  }
  return databases;
}

std::string legacy_session_dir(std::string_view agent_directory) { return join_path(agent_directory, "sessions"); }

std::string session_index_path(std::string_view session_dir) { return join_path(session_dir, "sessions.json"); }

Result<Paths> list_legacy_session_dirs(const ProviderRoots& roots) {
  Paths directories;
  for (const auto& agent : TRY(enumerate_agents(roots))) {
    auto directory = legacy_session_dir(agent);
    if (!is_directory(directory)) continue;
    TRY(check_agent_dir_name(session_index_path(directory)));
    directories.push_back(std::move(directory));
  }
  return directories;
}

Result<std::string> check_agent_dir_name(std::string_view agent_file) {
  const auto name = if_valid_utf8(ancestor_path(agent_file, 2).and_then(file_name));
  if (!name) return fail("OpenClaw agent directory name is not UTF-8");
  if (!is_agent_id(*name)) return fail("OpenClaw agent directory {} is not a normalized agent ID", debug_quoted(*name));
  return std::string(*name);
}

Result<std::string> root_label(const ProviderRoots& roots, std::string_view agent_file) {
  auto agent_id = TRY(check_agent_dir_name(agent_file));
  const auto root = ancestor_path(agent_file, 4);
  if (!root) return fail("OpenClaw database outside agents/<id>/agent");
  if (kit::is_default_root(roots, SOURCE, *root)) return agent_id;
  return fmt::format("root-{}:{}", sha256_hex(*root).substr(0, ROOT_DIGEST_DIGITS), agent_id);
}

bool is_database_locator(std::string_view locator) {
  return file_name(locator).value_or(DATABASE_NAME) == DATABASE_NAME;
}

Result<std::string> check_database_locator(const ProviderRoots& roots, std::string_view database) {
  TRY(check_sweep_cancelled());
  TRY(kit::ensure_rooted(roots, SOURCE, database));
  if (file_name(database) != DATABASE_NAME) return fail("OpenClaw locator must name {}", DATABASE_NAME);
  TRY(kit::rooted_sidecars(DESCRIPTOR, roots, database));
  return check_agent_dir_name(database);
}

}  // namespace zarvick::openclaw
