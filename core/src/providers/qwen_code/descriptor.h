/*
 * Declares the Qwen Code source name and its descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::qwen_code {

inline constexpr std::string_view SOURCE = "qwen-code";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::qwen_code
