#include "providers/cortex/roots.h"

#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "providers/cortex/format.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/retirement.h"

namespace zarvick::cortex {
namespace {

constexpr uint64_t MAX_METADATA_BYTES = 8 << 20;

PluginRoots conversations_in(const Home& home, std::string_view directory, std::string_view below) {
  return kit::absolute_roots({join_path(kit::expand_home(home, directory), below)}, "CORTEX_INVALID_ROOT");
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  if (const auto value = kit::non_empty_env_text(home, "CORTEX_HOME")) {
    return conversations_in(home, *value, "conversations");
  }
  if (const auto value = kit::non_empty_env_text(home, "SNOWFLAKE_HOME")) {
    return conversations_in(home, *value, "cortex/conversations");
  }
  return {.roots = {home.join(".snowflake/cortex/conversations")}};
}

Result<std::string_view> filename_session_id(std::string_view path) {
  const auto stem = if_valid_utf8(non_empty(file_stem(path)));
  if (!stem) return LABEL.fail("INVALID_METADATA: filename ID");
  return *stem;
}

Result<std::string> sidecar_name(std::string_view path) {
  const auto id = TRY(filename_session_id(path));
  return join_path(parent_path(path).value_or(""), fmt::format("{}.history.jsonl", id));
}

Result<ObservedFileStamp> conversation_stamp(std::string_view path) {
  const auto document = TRY(stat_regular_file(path));
  const auto sidecar_path = TRY(sidecar_name(path));
  ObservedFileStamp sidecar{.stamp = "absent"};
  if (TRY(unless_not_found(stat_path(sidecar_path)))) sidecar = TRY(stat_regular_file(sidecar_path));
  return ObservedFileStamp{fmt::format("{}|{}", document.stamp, sidecar.stamp),
                           max_present(document.activity_ms, sidecar.activity_ms)};
}

Result<std::string> read_metadata(const ProviderRoots& roots, std::string_view path) {
  auto bytes = TRY(kit::read_bounded_file(roots, SOURCE, path, MAX_METADATA_BYTES));
  if (!bytes) return LABEL.fail("OVERSIZED_METADATA");
  return std::move(*bytes);
}

Result<bool> conversation_is_gone(const ProviderRoots& roots, std::string_view path) {
  const auto sidecar = sidecar_name(path);
  if (!sidecar || !TRY(kit::known_locator_is_retirable(roots, SOURCE, path, "json"))) return false;
  return kit::known_locator_is_retirable(roots, SOURCE, *sidecar, "jsonl");
}

}  // namespace zarvick::cortex
