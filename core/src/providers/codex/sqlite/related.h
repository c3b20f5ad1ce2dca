#pragma once

#include "providers/codex/sqlite/capture.h"

namespace zarvick::codex {

/// Adds to `root` the threads that it delegated to, at any depth: as captures, or as rollouts where those are
/// complete. One that cannot be read is reported and makes the result incomplete; too many fail the call.
Result<void> capture_related_threads(const ProviderRoots& roots, std::string_view state_path, Capture& root);

}  // namespace zarvick::codex
