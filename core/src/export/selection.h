#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "store/change_kind.h"
#include "store/session_identity.h"

namespace zarvick {

/// The rows that an export covers, as its caller names them.
struct ExportSelection {
  bool all_sources = false;
  std::vector<std::string> sources;
  std::vector<SessionIdentity> sessions;
  std::vector<std::string> kinds;
  std::vector<SessionIdentity> excluded_sessions;

  RECORD_FIELDS(all_sources, sources, sessions, kinds, excluded_sessions)
};

/// A selection that has been checked, in a form that answers quickly for every row.
class ExportFilter {
 public:
  /// Refuses a selection that names no source or session, no kind or an unknown one, or that is too large.
  static Result<ExportFilter> of(const ExportSelection& selection);

  bool covers(ChangeKind kind) const { return kinds_.contains(kind); }
  /// A row without a session is selected through its source alone.
  bool selects(std::string_view source, TextView session_id) const;
  bool excludes(std::string_view source, TextView session_id) const;

 private:
  struct BySessionKey {
    using is_transparent = void;
    bool operator()(SessionKey a, SessionKey b) const { return a < b; }
  };
  using Sessions = std::set<SessionIdentity, BySessionKey>;

  bool all_sources_ = false;
  std::set<std::string, std::less<>> sources_;
  Sessions sessions_;
  Sessions excluded_sessions_;
  std::set<ChangeKind> kinds_;
};

}  // namespace zarvick
