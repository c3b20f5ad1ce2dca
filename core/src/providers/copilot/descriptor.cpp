#include "providers/copilot/descriptor.h"

#include "base/path.h"
#include "providers/copilot/plugin.h"
#include "providers/kit/usage_counters.h"

namespace zarvick::copilot {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "copilot_v1_1",
    .stamps_section = "copilot_file_stamps",
    .retires = kit::RetireWhen::AllSettled,
    .commit = {.withdraws_same_path = true},
    .partial = {.code = "COPILOT_PARTIAL_TAIL", .message = kit::PARTIAL_TAIL_MESSAGE},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Copilot native identity changed",
};

PluginRoots default_roots(const Home& home) {
  return {.roots = {join_path(home.env_or_home_relative("COPILOT_HOME", ".copilot"), "session-state")}};
}

/// An assistant message reports only what it produced.
UsageReading parse_usage(const json::Value& usage) {
  static constexpr kit::UsageCounter COUNTERS[] = {{"outputTokens", &TokenCounts::output}};
  return kit::usage_of(TRY(kit::read_usage_counters(usage, COUNTERS)));
}

constexpr UsageSemantics USAGE{.read = parse_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::copilot
