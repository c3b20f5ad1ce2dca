#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "source/hydrate.h"

namespace zarvick::kit {

/// Collects what a hydrate adapter has to say about the gaps in a session's evidence.
struct Caveats {
  HydrationDiagnostics list;

  template <class... Args>
  void add_if(bool applies, std::string_view code, fmt::format_string<const Args&...> message, const Args&... args) {
    if (applies) list.push_back({.code = std::string(code), .message = fmt::format(message, args...)});
  }

  /// For a message about so many things, unless there are none.
  void add_count(uint64_t count, std::string_view code, fmt::format_string<const uint64_t&> message) {
    add_if(count != 0, code, message, count);
  }
};

}  // namespace zarvick::kit
