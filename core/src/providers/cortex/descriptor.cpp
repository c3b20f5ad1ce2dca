/*
 * Joins the Cortex plugin, its fixed traits and its default roots into the one descriptor for this
 * source.
 */
#include "providers/cortex/descriptor.h"

#include "providers/cortex/plugin.h"
#include "providers/cortex/roots.h"

namespace zarvick::cortex {
namespace {

// An unfinished last record makes a sweep refuse the session and report the text given here.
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

}  // namespace

// Initialized at compile time, so static objects elsewhere can use it at startup.
constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

}  // namespace zarvick::cortex
