/*
 * Declares the source name and the descriptor that identify Goose.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::goose {

inline constexpr std::string_view SOURCE = "goose";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::goose
