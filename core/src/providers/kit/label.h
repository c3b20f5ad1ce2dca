#pragma once

#include <string_view>

#include "base/error.h"

namespace zarvick::kit {

/// The three names that a plugin goes by.
struct Label {
  std::string_view source;  ///< Its source id: "qwen-code".
  std::string_view name;    ///< In sentences: "Qwen Code".
  std::string_view code;    ///< At the start of its coded errors: "QWEN_CODE".

  /// "{code}_{problem}", for a problem such as "INVALID_PATH: not JSONL".
  Error error(std::string_view problem) const { return Error(fmt::format("{}_{}", code, problem)); }
  Failure fail(std::string_view problem) const { return zarvick::fail(error(problem)); }
  /// "{code}_INVALID_RECORD: {detail}".
  Failure invalid_record(std::string_view detail) const { return fail(fmt::format("INVALID_RECORD: {}", detail)); }
};

}  // namespace zarvick::kit
