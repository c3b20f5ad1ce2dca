#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace zarvick::kit {

/// Which lines are passed over.
enum class BlankLines {
  None,
  Empty,
  JsonSpace,   ///< Nothing but blanks, tabs and carriage returns.
  AsciiSpace,  ///< Those and form feeds.
};

/// What becomes of a last line that is not blank and has no line feed.
enum class LastLine {
  Deferred,          ///< It is not read, and the result is partial.
  ParsedIfComplete,  ///< It is a record, unless its JSON is cut short: then the result is partial.
  Dropped,           ///< It is not read, since the bytes are only a window on the file.
};

/// How one format divides its bytes into records.
struct LinePolicy {
  BlankLines blank;
  LastLine last_line;
  /// The error for a line that is no JSON, which the parser's error causes. The line's number replaces any braces.
  std::string_view malformed;
  /// Reading stops after this many records.
  size_t max_records = SIZE_MAX;

  /// This policy for the first bytes of a file, of which more follow when `cut` is set.
  constexpr LinePolicy for_head(bool cut) const {
    return {blank, cut ? LastLine::Dropped : last_line, malformed, max_records};
  }
};

struct Jsonl {
  json::Array records;
  /// The last line is still being written.
  bool partial = false;
  /// The lines met, blank ones too; in a `RecordCheck`, the number of the record's own line.
  size_t lines = 0;
};

/// Judges a record before it joins those read so far. Views of an object's members stay good while the records live.
using RecordCheck = std::function<Result<void>(const json::Value& record, const Jsonl& so_far)>;

/// One record a line. The first line that is malformed or that `check` refuses fails the whole, as does cancellation.
Result<Jsonl> parse_jsonl(std::string_view bytes, const LinePolicy& policy, const RecordCheck& check = {});

/// Whether the first byte that is no white space is "{": a record begins, though it may be too long to be seen whole.
bool opens_a_record(std::string_view bytes);

}  // namespace zarvick::kit
