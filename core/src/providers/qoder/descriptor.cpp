#include "providers/qoder/descriptor.h"

#include "base/path.h"
#include "providers/kit/roots.h"
#include "providers/qoder/plugin.h"

namespace zarvick::qoder {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "qoder_cli_1_1_v1",
    .stamps_section = "qoder_file_stamps",
    .retires = kit::RetireWhen::AllSettled,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true},
    .partial = {.code = "QODER_PARTIAL_TAIL", .message = kit::PARTIAL_TAIL_MESSAGE},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Qoder native identity changed",
};

PluginRoots default_roots(const Home& home) {
  const auto config = kit::non_empty_env_text(home, "QODER_CONFIG_DIR").value_or("~/.qoder");
  return kit::absolute_roots({join_path(kit::expand_home(home, config), "projects")},
                             "QODER_INVALID_ROOT: cannot resolve current directory");
}

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

}  // namespace zarvick::qoder
