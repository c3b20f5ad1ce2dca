/*
 * Assembles the provider's descriptor from its plugin, label, version tag, default roots and usage
 * rules.
 */
#include "providers/openclaw/descriptor.h"

#include "providers/kit/pi_family/usage.h"
#include "providers/openclaw/plugin.h"
#include "providers/openclaw/roots.h"

namespace zarvick::openclaw {
namespace {

constexpr Plugin::Traits TRAITS{.label = LABEL, .version_tag = VERSION_TAG};

}  // namespace

// With constinit it is ready before any dynamic initialization, whichever file reads it.
constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &kit::pi_family::USAGE});

}  // namespace zarvick::openclaw
