#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "source/roots.h"

// What OpenCode keeps in ~/.local/share/opencode:
//
//     opencode.db            its sessions
//     opencode-{channel}.db  those of another release channel
//     storage/               the sessions of older versions, as files (see storage.h)
namespace zarvick::opencode {

struct Roots {
  std::string database;
  /// `OPENCODE_DB` names the database, so the channel databases beside it do not count.
  bool database_is_explicit = false;
  std::string storage;

  static Roots of(const Home& home);

  std::string database_directory() const;
  std::string storage_sessions() const;
};

/// Where the sessions are now: in databases if there are any, else in the storage directory if that exists.
struct CurrentStore {
  /// The configured database first. Of two that hold the same session, the earlier counts.
  std::vector<std::string> databases;
  /// Why the channel databases could not be listed.
  std::optional<Error> listing_error;
  bool is_storage = false;
};

CurrentStore resolve_opencode_store(const Roots& roots);

}  // namespace zarvick::opencode
