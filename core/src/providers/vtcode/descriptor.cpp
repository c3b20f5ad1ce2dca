/*
 * Binds the vtcode plugin to its file traits, default roots and usage, and gives the source the
 * alias "vt-code". Like the traits, the descriptor is fixed at compile time.
 */
#include "providers/vtcode/descriptor.h"

#include "providers/vtcode/plugin.h"
#include "providers/vtcode/roots.h"
#include "providers/vtcode/usage.h"

namespace zarvick::vtcode {
namespace {

// An incomplete journal is skipped in a sweep. The braces around &EVENTS_TABLE and 1 make a
// one-element range out of a single table.
constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "vtcode_0_18_v1",
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true},
    .partial = {.in_sweep = kit::OnPartial::Skip,
                .protects = {&EVENTS_TABLE, 1},
                .code = "VTCODE_PARTIAL_TAIL",
                .message = "Incomplete final native event deferred; complete prefix retained"},
    .identity_changed = "VTCODE_ID_MISMATCH: selected native session changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.alias = "vt-code", .environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::vtcode
