#include "providers/cline/roots.h"

#include "base/text.h"
#include "providers/kit/roots.h"

namespace zarvick::cline {
namespace {

/// The variables that move the root, the first that is set winning, and the way from each to the sessions.
constexpr std::pair<std::string_view, std::string_view> ROOT_VARIABLES[] = {
    {"CLINE_SESSION_DATA_DIR", ""},
    {"CLINE_DATA_DIR", "/sessions"},
    {"CLINE_DIR", "/data/sessions"},
};

std::string root_text(const Home& home) {
  for (const auto& [variable, below] : ROOT_VARIABLES) {
    if (auto value = kit::env_text(home, variable); non_blank(value)) return value->append(below);
  }
  return utf8_lossy(home.join(".cline/data/sessions"));
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  return kit::absolute_roots({kit::expand_home(home, root_text(home))}, "CLINE_INVALID_ROOT");
}

}  // namespace zarvick::cline
