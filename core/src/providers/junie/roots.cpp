#include "providers/junie/roots.h"

#include "base/path.h"
#include "base/text.h"
#include "providers/junie/format.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"

namespace zarvick::junie {

PluginRoots default_roots(const Home& home) {
  const auto moved_home = kit::non_empty_env(home, "JUNIE_HOME");
  auto found = kit::absolute_roots({join_path(moved_home.value_or(home.join(".junie")), "sessions")},
                                   "JUNIE_INVALID_ROOT: cannot freeze relative JUNIE_HOME");
  if (!moved_home && !found.root_error) found.default_root = found.roots.front();
  return found;
}

Result<SessionPlace> locate_session(const ProviderRoots& roots, std::string_view journal_path) {
  TRY(kit::ensure_rooted(roots, SOURCE, journal_path));
  const auto place = kit::split_at_root(roots, SOURCE, journal_path, kit::RootChoice::Deepest);
  if (!place) return LABEL.fail("INVALID_PATH: outside sessions root");
  if (!place->matches({"*", JOURNAL_FILE})) return LABEL.fail("INVALID_PATH: expected <sessionId>/events.jsonl");
  const auto native_id = place->names.front();
  if (!is_valid_utf8(native_id)) return LABEL.fail("INVALID_ID: non-UTF8 session ID");
  std::string session_id(native_id);
  if (!kit::is_default_root(roots, SOURCE, place->root)) {
    session_id.insert(0, kit::hashed_root_label(place->root) + ':');
  }
  return SessionPlace{std::move(session_id), native_id, place->root};
}

}  // namespace zarvick::junie
