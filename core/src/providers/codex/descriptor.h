/*
 * Declares the name and the descriptor of the Codex source.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::codex {

inline constexpr std::string_view SOURCE = "codex";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::codex
