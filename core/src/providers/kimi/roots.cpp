#include "providers/kimi/roots.h"

#include "base/path.h"
#include "providers/kimi/format.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"

namespace zarvick::kimi {

PluginRoots default_roots(const Home& home) {
  const auto data_root = kit::non_empty_env(home, "KIMI_CODE_HOME").value_or(home.join(".kimi-code"));
  return kit::absolute_roots({join_path(data_root, "sessions")}, "KIMI_INVALID_ROOT: cannot freeze relative data root");
}

Result<Conversation> session_locator(const ProviderRoots& roots, std::string_view wire_path) {
  TRY(kit::ensure_rooted(roots, SOURCE, wire_path));
  const auto place = kit::split_at_root(roots, SOURCE, wire_path, kit::RootChoice::Deepest);
  if (!place) return LABEL.fail("INVALID_PATH: outside sessions roots");
  if (!place->matches({"*", "*", AGENTS_DIRECTORY, "*", WIRE_FILE})) {
    return LABEL.fail("INVALID_PATH: expected bucket/session/agents/agent/wire.jsonl");
  }
  const auto root_label = kit::hashed_root_label(kit::portable_root_text(roots, place->root));
  const auto bucket = place->names[0], session = place->names[1], agent = place->names[3];
  Conversation conversation{.native_id = std::string(session),
                            .state_path = join_path(place->root, bucket, session, STATE_FILE),
                            .agent = std::string(agent),
                            .bucket_id = fmt::format("{}:{}", root_label, bucket)};
  conversation.session_id = conversation.agent_session_id(session, agent);
  return conversation;
}

}  // namespace zarvick::kimi
