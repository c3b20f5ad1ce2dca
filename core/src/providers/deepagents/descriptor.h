/*
 * Declares the name and the descriptor of the DeepAgents source.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::deepagents {

inline constexpr std::string_view SOURCE = "deepagents";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::deepagents
