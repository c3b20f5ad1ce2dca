/*
 * Collects the descriptors of the built-in providers in one constant table and hands it out. Each
 * provider defines a DESCRIPTOR in its own namespace, and the table refers to it by address, so
 * adding a source takes both an include and an entry here.
 */
#include "providers/registry.h"

#include "providers/antigravity/descriptor.h"
#include "providers/capy/descriptor.h"
#include "providers/claude/descriptor.h"
#include "providers/cline/descriptor.h"
#include "providers/codebuddy/descriptor.h"
#include "providers/codex/descriptor.h"
#include "providers/copilot/descriptor.h"
#include "providers/cortex/descriptor.h"
#include "providers/cursor/descriptor.h"
#include "providers/deepagents/descriptor.h"
#include "providers/devin/descriptor.h"
#include "providers/goose/descriptor.h"
#include "providers/grok/descriptor.h"
#include "providers/grok_bot/descriptor.h"
#include "providers/hermes/descriptor.h"
#include "providers/junie/descriptor.h"
#include "providers/kilo/descriptor.h"
#include "providers/kimi/descriptor.h"
#include "providers/mistral_vibe/descriptor.h"
#include "providers/muse/descriptor.h"
#include "providers/omp/descriptor.h"
#include "providers/openclaw/descriptor.h"
#include "providers/opencode/descriptor.h"
#include "providers/pi/descriptor.h"
#include "providers/qoder/descriptor.h"
#include "providers/qwen_code/descriptor.h"
#include "providers/vtcode/descriptor.h"

namespace zarvick {

SourceTable builtin_sources() {
  // Static, so the array outlives the call and the returned table may refer to it. It can be
  // constexpr because it needs only the addresses of the descriptors, not their contents, and so
  // it does not depend on the order in which they are initialized. The entries are in registry
  // order, not in the alphabetical order of the includes; sorting them would change the order that
  // callers get.
  static constexpr const SourceDescriptor* SOURCES[] = {
      &claude::DESCRIPTOR,    &codex::DESCRIPTOR,        &cursor::DESCRIPTOR,      &grok::DESCRIPTOR,
      &opencode::DESCRIPTOR,  &muse::DESCRIPTOR,         &devin::DESCRIPTOR,       &pi::DESCRIPTOR,
      &hermes::DESCRIPTOR,    &omp::DESCRIPTOR,          &antigravity::DESCRIPTOR, &copilot::DESCRIPTOR,
      &qwen_code::DESCRIPTOR, &kimi::DESCRIPTOR,         &cline::DESCRIPTOR,       &codebuddy::DESCRIPTOR,
      &cortex::DESCRIPTOR,    &deepagents::DESCRIPTOR,   &goose::DESCRIPTOR,       &junie::DESCRIPTOR,
      &kilo::DESCRIPTOR,      &mistral_vibe::DESCRIPTOR, &qoder::DESCRIPTOR,       &vtcode::DESCRIPTOR,
      &grok_bot::DESCRIPTOR,  &openclaw::DESCRIPTOR,     &capy::DESCRIPTOR,
  };
  return SOURCES;
}

}  // namespace zarvick
