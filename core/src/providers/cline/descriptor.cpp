#include "providers/cline/descriptor.h"

#include "providers/cline/plugin.h"
#include "providers/cline/prompts.h"
#include "providers/kit/roots.h"

namespace zarvick::cline {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "cline_core_messages_v1_1",
    .stamps_section = "cline_file_stamps",
    .retires = kit::RetireWhen::Always,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true, .history = reconcile_history},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Cline native identity changed",
};

/// The variables that move the root, the first that is set winning, and the way from each to the sessions.
constexpr std::pair<std::string_view, std::string_view> ROOT_VARIABLES[] = {
    {"CLINE_SESSION_DATA_DIR", ""},
    {"CLINE_DATA_DIR", "/sessions"},
    {"CLINE_DIR", "/data/sessions"},
};

std::string root_text(const Home& home) {
  for (const auto& [variable, below] : ROOT_VARIABLES) {
    if (auto value = kit::env_text(home, variable); non_blank(value)) return value->append(below);
  }
  return utf8_lossy(home.join(".cline/data/sessions"));
}

PluginRoots default_roots(const Home& home) {
  return kit::absolute_roots({kit::expand_home(home, root_text(home))}, "CLINE_INVALID_ROOT");
}

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

}  // namespace zarvick::cline
