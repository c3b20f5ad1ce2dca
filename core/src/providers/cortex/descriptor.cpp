#include "providers/cortex/descriptor.h"

#include "base/path.h"
#include "providers/cortex/plugin.h"
#include "providers/kit/roots.h"

namespace zarvick::cortex {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "cortex_cli_1_2_18_v1",
    .stamps_section = "cortex_file_stamps",
    .retires = kit::RetireWhen::AllSettled,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true},
    .partial = {.in_sweep = kit::OnPartial::Refuse,
                .refusal = "CORTEX_PARTIAL_TAIL: incomplete final record; prior evidence retained"},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Cortex native identity changed",
};

PluginRoots conversations_in(const Home& home, std::string_view directory, std::string_view below) {
  return kit::absolute_roots({join_path(kit::expand_home(home, directory), below)}, "CORTEX_INVALID_ROOT");
}

PluginRoots default_roots(const Home& home) {
  if (const auto value = kit::non_empty_env_text(home, "CORTEX_HOME")) {
    return conversations_in(home, *value, "conversations");
  }
  if (const auto value = kit::non_empty_env_text(home, "SNOWFLAKE_HOME")) {
    return conversations_in(home, *value, "cortex/conversations");
  }
  return {.roots = {home.join(".snowflake/cortex/conversations")}};
}

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

}  // namespace zarvick::cortex
