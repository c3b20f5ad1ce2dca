/*
 * Binds the Qoder plugin to its file traits and default roots, which together make up the source's
 * descriptor.
 */
#include "providers/qoder/descriptor.h"

#include "providers/qoder/plugin.h"
#include "providers/qoder/roots.h"

namespace zarvick::qoder {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "qoder_cli_1_1_v1",
    .stamps_section = "qoder_file_stamps",
    .retires = kit::RetireWhen::AllSettled,
    .sweeps_changed_files = true,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true},
    .partial = {.code = "QODER_PARTIAL_TAIL", .message = kit::PARTIAL_TAIL_MESSAGE},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Qoder native identity changed",
};

}  // namespace

// `constinit` makes the build fail if this ever needs initialising at run time, so other static
// objects can refer to it during start-up.
constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

}  // namespace zarvick::qoder
