#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/text.h"
#include "json/value.h"

// "logs/unified.jsonl", the append-only log in which every Grok process records its model calls.

namespace zarvick::grok {

/// One model call. It borrows from its line.
struct LoggedCall {
  TextView session_id;
  std::optional<int64_t> ts_ms;
  std::optional<int64_t> pid;
  std::optional<std::string> model;
  TextView event_id;
  std::string usage_json;
};

/// A line without usage may name the model of a process, which holds for that process's later calls.
class LogParser {
 public:
  /// Absent for a line that reports no usage.
  std::optional<LoggedCall> parse(const json::Value& line);

  /// What a later read needs to go on from here.
  json::Value save() const;
  /// Whether a read may go on from a saved state. Earlier versions passed over lines that count now.
  static bool is_resumable(const json::Value& saved);
  static LogParser restore(const json::Value& saved);

 private:
  std::map<int64_t, std::string> pid_models_;
};

/// Identifies a line by all its content, because Grok reuses event ids.
std::string grok_usage_row_key(const json::Value& line);

}  // namespace zarvick::grok
