#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvick {

/// `key = value` under `[section "subsection"]`. Section and key are in lower case.
struct GitConfigEntry {
  std::string section;
  std::optional<std::string> subsection;
  std::string key;
  std::string value;
};

/// The entries of one file in order. Keys without a value and lines that are not understood are left out.
std::vector<GitConfigEntry> parse_git_config(std::string_view text);

/// Whether the whole text matches: "?" is any byte and "*" any run of bytes, both but "/"; "**" is any run at all,
/// and "**/" may be nothing. There are no classes or escapes.
bool git_wildmatch(std::string_view pattern, std::string_view text);

}  // namespace zarvick
