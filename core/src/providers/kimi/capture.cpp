/*
 * Reads one agent's whole log together with its session's state and packs both into a snapshot.
 * The locator leads to the state file, which is parsed and checked against the native id before
 * the log is read, so a bad state fails early.
 */
#include "base/hash.h"
#include "json/parse.h"
#include "providers/kimi/plugin.h"
#include "providers/kimi/roots.h"
#include "providers/kit/reading.h"

namespace zarvick::kimi {

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto conversation = TRY(session_locator(roots, locator));
  const auto state_bytes = TRY(kit::read_rooted_file(roots, SOURCE, conversation.state_path));
  auto state = TRY(with_context(json::parse(state_bytes), "KIMI_INVALID_STATE"));
  TRY(check_state(state, conversation.native_id));
  const auto wire_bytes = TRY(kit::read_rooted_file(roots, SOURCE, locator));
  auto wire = TRY(parse_wire(wire_bytes));

  // Taken now, because the records are moved into the payload below.
  const size_t count = wire.records.size();
  json::Object payload{{"sid", conversation.session_id}, {"path", locator}, {"partial", wire.partial}};
  payload.set("rows", std::move(wire.records));
  payload.set("state", std::move(state));
  // The hash covers both files, log first, so a change to either gives a new fingerprint. Swapping
  // the order would change every one.
  return ProviderSnapshot{.fingerprint = "sha256:" + Sha256().update(wire_bytes).update(state_bytes).hex_digest(),
                          .files = {std::string(locator), conversation.state_path},
                          .payload = std::move(payload),
                          .bytes = wire_bytes.size() + state_bytes.size(),
                          .records = count};
}

}  // namespace zarvick::kimi
