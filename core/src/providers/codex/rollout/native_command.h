#pragma once

#include "providers/codex/rollout/record_rows.h"

namespace zarvick::codex {

/// Writes a completed "CommandExecution" item as a tool call with its result. An incomplete one leaves no row.
Result<void> write_native_command(RecordRows& rows, const RolloutRecord& record);

}  // namespace zarvick::codex
