#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "base/text.h"
#include "project_identity/project_key.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

/// A project key as a row holds it.
struct StoredProjectKey {
  std::optional<std::string> key;
  std::optional<std::string> method;

  static StoredProjectKey of(std::optional<ProjectKey> resolved);

  RECORD_FIELDS(key, method)
};

/// Absent when the session has no row.
Result<std::optional<StoredProjectKey>> read_session_project_key(sql::Connection& store, SessionKey session);

/// What the row writers would otherwise look up for every row. While it lives it is the memo of its connection on
/// this thread; of nested ones, the innermost is.
class SweepSessionMemo {
 public:
  explicit SweepSessionMemo(sql::Connection& store);
  SweepSessionMemo(const SweepSessionMemo&) = delete;
  SweepSessionMemo& operator=(const SweepSessionMemo&) = delete;
  ~SweepSessionMemo();

  /// Null when the connection has none.
  static SweepSessionMemo* of(const sql::Connection& store);

  /// Makes every memo of the connection read the session's project key again, or those of all sessions.
  static void forget_project(const sql::Connection& store, SessionKey session);
  static void forget_projects(const sql::Connection& store);

  Result<void> ensure_local_presence(SessionKey session);
  /// Never null, and good until the key is forgotten. Empty for a session without a row.
  Result<const StoredProjectKey*> session_project(SessionKey session);
  const StoredProjectKey& directory_project(std::string_view cwd);

 private:
  struct Entry {
    bool presence_ensured = false;
    std::optional<StoredProjectKey> project;
  };

  struct SessionLess {
    using is_transparent = void;
    bool operator()(SessionKey a, SessionKey b) const { return a < b; }
  };

  Entry& entry(SessionKey session);

  sql::Connection& store_;
  std::map<SessionIdentity, Entry, SessionLess> sessions_;
  std::map<std::string, StoredProjectKey, std::less<>> directories_;
};

}  // namespace zarvick
