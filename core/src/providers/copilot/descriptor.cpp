#include "providers/copilot/descriptor.h"

#include "providers/copilot/plugin.h"
#include "providers/copilot/roots.h"
#include "providers/copilot/usage.h"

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

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::copilot
