/*
 * Checks names against the fixed connector table and builds the errors for remote requests,
 * without contacting any service.
 */
#include "source/remote.h"

#include <algorithm>

#include "base/text.h"
#include "source/table.h"

namespace zarvick {
namespace {

bool is_remote_connector(std::string_view name) {
  return std::ranges::any_of(REMOTE_CONNECTORS,
                             [&](const RemoteConnector& connector) { return connector.name == name; });
}

}  // namespace

Result<void> parse_source_connectors(std::span<const std::string> selection) {
  for (size_t index = 0; index < selection.size(); ++index) {
    const std::string& name = selection[index];
    // The texts carry their code, which the binding puts before them once more.
    if (!is_remote_connector(name)) {
      return fail("INVALID_ARGUMENT: invalid source connector '{}'; install and select it through the source registry",
                  name);
    }
    // Only the names before this one are searched, so the second of a pair is the one that fails:
    // in "cloud", "codex-cloud", "cloud" that is index 2, and index 0 has nothing to match.
    if (contains(selection.first(index), name)) return fail("INVALID_ARGUMENT: duplicate source connector '{}'", name);
  }
  return {};
}

Error refuse_remote_session(SourceTable sources, std::string_view operation, std::span<const std::string> requested) {
  for (const std::string& source : requested) {
    if (!find_source_descriptor(sources, source))
      return Error(fmt::format("INVALID_ARGUMENT: invalid source '{}'", source));
  }
  // Reached when every requested source is in the table, and also when none was named, so the
  // result is an error in all cases.
  return Error(fmt::format(
      "no remote provider connectors are configured: remote session {} requires an installed source plugin and "
      "explicitly composed host",
      operation));
}

}  // namespace zarvick
