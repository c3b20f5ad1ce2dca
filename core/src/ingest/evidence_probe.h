#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text_arena.h"
#include "source/roots.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

/// "Does the store still hold evidence for this key?", as two queries that agree.
struct EvidenceQuestion {
  /// Answers every key that has evidence.
  std::string_view all_keys_sql;
  /// Answers one boolean for the key ?1.
  std::string_view one_key_sql;
  /// Answers (key, source, session id) for each key and each session that could give it evidence.
  std::string_view key_sessions_sql;
};

/// True when the sweep knows, without asking the store, that the session holds evidence; false says nothing.
using KnownEvidence = std::function<Result<bool>(SessionKey)>;

/// Answers a question that a sweep asks about each of its files, always as the store would now. Where the sweep knows
/// which sessions hold evidence, a key is answered from one listing of the sessions of all keys, and the store is asked
/// only of the keys whose sessions it cannot vouch for. Otherwise, while the store is unchanged, it answers from one
/// listing of all keys; after any write it asks for each key, because listing them again for every file that is written
/// would take quadratic time.
class EvidenceProbe {
 public:
  /// `many_keys` says whether a listing is worth making at all; see `paths_under_probe_roots`.
  EvidenceProbe(sql::Connection& store, EvidenceQuestion question, bool many_keys, KnownEvidence known = {})
      : store_(store), question_(question), wants_listing_(many_keys), known_(std::move(known)) {}

  Result<bool> has_evidence(std::string_view key);

 private:
  Result<bool> is_known(std::string_view key);
  Result<void> list_key_sessions();

  Result<void> list_keys();

  sql::Connection& store_;
  EvidenceQuestion question_;
  bool wants_listing_;
  std::optional<sql::ContentVersion> listed_at_;
  std::vector<std::string> sorted_keys_;
  KnownEvidence known_;
  struct KeySession {
    TextArena::Place key;
    TextArena::Place source;
    TextArena::Place session_id;
  };
  TextArena texts_;
  /// Sorted by key, then by session.
  std::optional<std::vector<KeySession>> key_sessions_;
  /// Just past the rows of the key last found.
  size_t next_key_session_ = 0;
};

/// Whether a sweep with this filter walks at least one of the roots, and each root that it walks in full.
bool paths_under_probe_roots(const PathFilter& filter, std::span<const std::string> walk_roots);

}  // namespace zarvick
