#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "ingest/rows.h"

namespace zarvick::codex {

/// What a session already has from its rollout. A tool item's id is its call's. A message's id need not be the one in
/// the rollout, so it is matched by its text and time; a marker then keeps that event from matching again.
class RolloutTwins {
 public:
  static Result<RolloutTwins> load(sql::Connection& store, std::string_view session_id);

  struct Content {
    Role role;
    bool is_image;
    std::string text;

    auto operator<=>(const Content&) const = default;
  };

  /// Takes out the event with this content that is nearest in time, within five seconds, and answers its uid.
  std::optional<std::string> claim(const Content& content, int64_t ts_ms);

  /// Whether the rollout has this part of the tool call.
  enum class CallPart { Request, Result, Edits };
  bool has(CallPart part, std::string_view call_id) const { return call_parts_.contains({part, std::string(call_id)}); }

 private:
  /// Uids by time and row id.
  using Occurrences = std::map<std::pair<int64_t, int64_t>, std::string>;

  std::map<Content, Occurrences> unclaimed_;
  std::set<std::pair<CallPart, std::string>> call_parts_;
};

}  // namespace zarvick::codex
