#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"

// A root holds a directory with a journal for each session, and may hold an index of them all.

namespace zarvick::junie {

inline constexpr std::string_view JOURNAL_FILE = "events.jsonl";
inline constexpr std::string_view INDEX_FILE = "index.jsonl";

PluginRoots default_roots(const Home& home);

/// What the place of a journal says about it. The views point into the roots and the path.
struct SessionPlace {
  /// The native id under the default root, and "root:{digest}:{native id}" under any other.
  std::string session_id;
  /// The name of the session's directory, by which the index knows it.
  std::string_view native_id;
  std::string_view root;
};

/// Fails unless the file exists inside the roots, where a journal belongs.
Result<SessionPlace> locate_session(const ProviderRoots& roots, std::string_view journal_path);

}  // namespace zarvick::junie
