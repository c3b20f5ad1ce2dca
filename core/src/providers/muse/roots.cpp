#include "providers/muse/roots.h"

#include "base/path.h"

namespace zarvick::muse {

std::string sessions_root(const Home& home) {
  return join_path(home.env_or_home_relative("XDG_DATA_HOME", ".local/share"), "muse/sessions");
}

}  // namespace zarvick::muse
