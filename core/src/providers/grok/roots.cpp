/*
 * Builds the paths of the sessions folder and the usage log from the Grok home.
 */
#include "providers/grok/roots.h"

#include "base/path.h"
#include "base/text.h"

namespace zarvick::grok {
namespace {

constexpr std::string_view SESSIONS_FOLDER = "sessions";
constexpr std::string_view USAGE_LOG = "logs/unified.jsonl";

std::string grok_home(const Home& home) { return home.env_or_home_relative(ROOT_VARIABLE, ".grok"); }

}  // namespace

std::string sessions_root(const Home& home) { return join_path(grok_home(home), SESSIONS_FOLDER); }

std::string usage_log_path(const Home& home) { return join_path(grok_home(home), USAGE_LOG); }

std::optional<std::string> usage_log_beside(std::string_view path) {
  // The nearest ancestor named "sessions" wins, so `/h/.grok/sessions/w/s1/chat` gives
  // `/h/.grok/logs/unified.jsonl`. Without such a folder the walk runs out and the result is
  // empty.
  TextView ancestor = path;
  while (ancestor && file_name(*ancestor) != SESSIONS_FOLDER) ancestor = parent_path(*ancestor);
  return ancestor.and_then(parent_path).transform([](std::string_view home) { return join_path(home, USAGE_LOG); });
}

}  // namespace zarvick::grok
