#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"

namespace zarvick::grok_bot {

/// The two ends of a replica, and what can be told from them without parsing it. The scans go by raw text and may
/// match inside a string, so no row of a session's content depends on them.
class ReplicaWindows {
 public:
  static Result<ReplicaWindows> read(const ProviderRoots& roots, std::string_view path);

  uint64_t bytes() const { return head_.size() + tail_.size(); }

  std::optional<int64_t> schema_version() const;
  std::optional<int64_t> first_activity_ms() const;
  std::optional<int64_t> last_activity_ms() const;

  /// The files' stamp and the time at which Grok Bot last saved, which tells a rewrite of the same size and date.
  std::string stamp(std::string_view file_stamp) const;

 private:
  std::string_view late() const { return tail_.empty() ? head_ : tail_; }

  std::string head_;
  std::string tail_;
};

}  // namespace zarvick::grok_bot
