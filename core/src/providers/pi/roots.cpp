/*
 * Chooses the single directory in which Pi's sessions are looked for.
 */
#include "providers/pi/roots.h"

#include "base/path.h"
#include "providers/kit/roots.h"

namespace zarvick::pi {

PluginRoots default_roots(const Home& home) {
  // This variable names the sessions directory itself, so nothing is appended, whereas an agent
  // directory of /a gives /a/sessions.
  if (const auto sessions = kit::non_empty_env_text(home, "PI_CODING_AGENT_SESSION_DIR")) {
    return {.roots = {kit::expand_home(home, *sessions)}};
  }
  const auto agent = kit::non_empty_env_text(home, "PI_CODING_AGENT_DIR").value_or("~/.pi/agent");
  return {.roots = {join_path(kit::expand_home(home, agent), "sessions")}};
}

}  // namespace zarvick::pi
