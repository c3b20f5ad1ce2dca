/*
 * Finds the directory of the replicas. With no variables set and the home "/home/u", it is
 * "/home/u/.config/Grok Bot/sand-client-persistence".
 */
#include "providers/grok_bot/roots.h"

#include "base/path.h"
#include "providers/kit/roots.h"

namespace zarvick::grok_bot {
namespace {

std::string user_data_directory(const Home& home) {
  if (const auto value = kit::non_empty_env_text(home, "GROK_BOT_USER_DATA")) return kit::expand_home(home, *value);
  // A relative value is ignored in favour of ".config" in the home.
  const auto config = kit::env_value(home, "XDG_CONFIG_HOME").value_or("");
  return join_path(is_absolute_path(config) ? config : home.join(".config"), "Grok Bot");
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  return {.roots = {join_path(user_data_directory(home), "sand-client-persistence")}};
}

}  // namespace zarvick::grok_bot
