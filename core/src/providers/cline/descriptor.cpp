/*
 * Assembles the descriptor through which Cline serves as a source, from its plugin class, fixed
 * traits and default roots.
 */
#include "providers/cline/descriptor.h"

#include "providers/cline/plugin.h"
#include "providers/cline/prompts.h"
#include "providers/cline/roots.h"

namespace zarvick::cline {
namespace {

// Serves as a template argument below, so its values must be known at compile time.
constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "cline_core_messages_v1_1",
    .stamps_section = "cline_file_stamps",
    .retires = kit::RetireWhen::Always,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true, .history = reconcile_history},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Cline native identity changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

}  // namespace zarvick::cline
