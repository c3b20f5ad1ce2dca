/*
 * Works out where the sessions are, from environment variables or defaults under the home
 * directory. Roots::of only names paths; resolve_opencode_store looks at the disk, puts the
 * configured database first and turns to the storage directory only when it finds no database.
 */
#include "providers/opencode/roots.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace zarvick::opencode {
namespace {

constexpr std::string_view DATABASE_VARIABLE = "OPENCODE_DB";

bool is_channel_database_name(std::string_view name) {
  const TextView rest = strip_prefix(name, "opencode-");
  const TextView channel = rest ? non_empty(strip_suffix(*rest, ".db")) : std::nullopt;
  // "opencode-beta.db" passes with the channel "beta". "opencode.db" lacks the dash,
  // "opencode-.db" has an empty channel and "opencode-beta.db-wal" ends differently, so none of
  // these count.
  return channel && all_alphanumeric_or(*channel, "-._");
}

void add_channel_databases(CurrentStore& store, std::string_view directory) {
  auto entries = list_directory(directory);
  if (!entries) {
    // A missing directory simply means no channel databases. Other errors are kept, so a caller
    // can tell that the list may be incomplete.
    if (!entries.error().is(ErrorKind::NotFound)) store.listing_error = std::move(entries.error());
    return;
  }
  for (auto& entry : *entries) {
    if (is_channel_database_name(entry.name) && is_regular_file(entry.path)) {
      store.databases.push_back(std::move(entry.path));
    }
  }
}

}  // namespace

Roots Roots::of(const Home& home) {
  return {.database = home.env_or_home_relative(DATABASE_VARIABLE, ".local/share/opencode/opencode.db"),
          .database_is_explicit = home.env_path(DATABASE_VARIABLE).has_value(),
          .storage = home.env_or_home_relative("OPENCODE_STORAGE_DIR", ".local/share/opencode/storage")};
}

// A bare file name has no parent, so its directory is the current one.
std::string Roots::database_directory() const { return std::string(non_empty(parent_path(database)).value_or(".")); }

std::string Roots::storage_sessions() const { return join_path(storage, "session"); }

CurrentStore resolve_opencode_store(const Roots& roots) {
  CurrentStore store;
  if (is_regular_file(roots.database)) store.databases.push_back(roots.database);
  if (!roots.database_is_explicit) add_channel_databases(store, roots.database_directory());
  store.is_storage = store.databases.empty() && is_directory(roots.storage_sessions());
  return store;
}

}  // namespace zarvick::opencode
