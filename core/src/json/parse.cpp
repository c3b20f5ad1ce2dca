/*
 * Turns JSON text into a `Value` by feeding it to Boost.JSON's `basic_parser`, whose events a
 * handler collects on two stacks, one of values and one of keys. When a container ends, its
 * entries come off the stacks and go back as one value, so a finished parse leaves its result as
 * the last value. The items of one chosen list can go to a callback instead. The text is parsed
 * first as if more could follow and then as ended, which tells broken text from text cut short.
 */
#include "json/parse.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <cmath>
#include <iterator>
#include <optional>

#include "base/number.h"
#include "base/text.h"

namespace zarvick::json {
namespace {

using Code = boost::json::error_code;
using Problem = boost::json::error;
using Text = boost::json::string_view;

constexpr size_t MAX_DEPTH = 127;

/// Builds a `Value` from the parser's events. Finished values wait on a stack until their container ends.
class Builder {
 public:
  static constexpr size_t max_array_size = SIZE_MAX;
  static constexpr size_t max_object_size = SIZE_MAX;
  static constexpr size_t max_string_size = SIZE_MAX;
  static constexpr size_t max_key_size = SIZE_MAX;

  Builder() {
    values_.reserve(32);
    keys_.reserve(32);
  }

  /// Hands each item of the list at `place` to `take` once it is parsed, in place of keeping it.
  void stream(const ListPlace& place, const ItemTaker& take) {
    // Kept as pointers, so the place and the callback must outlive the parse.
    place_ = &place;
    take_ = &take;
  }

  // Moves the result out, so it may be called once, after a parse that succeeded.
  Value take_result() { return std::move(values_.back()); }
  /// The failure of `take` that ended the parse, if one did.
  std::optional<Error>& refusal() { return refusal_; }

  bool on_document_begin(Code&) { return true; }
  bool on_document_end(Code&) { return true; }
  bool on_array_begin(Code&) {
    // Depth 2 is a list directly inside the top container. The place is checked before any item
    // arrives, while the stacks still end with what precedes the list.
    if (++depth_ == 2 && place_ && !streamed_ && is_streamed_place()) streaming_ = true;
    return true;
  }
  bool on_object_begin(Code&) {
    ++depth_;
    top_is_object_ = top_is_object_ || depth_ == 1;
    return true;
  }
  bool on_comment_part(Text, Code&) { return true; }
  bool on_comment(Text, Code&) { return true; }

  bool on_string_part(Text part, size_t, Code&) { return keep(part); }
  bool on_key_part(Text part, size_t, Code&) { return keep(part); }
  bool on_number_part(Text part, Code&) { return keep(part); }

  bool on_null(Code& code) { return push(nullptr, code); }
  bool on_bool(bool value, Code& code) { return push(value, code); }
  bool on_string(Text last, size_t, Code& code) { return push(whole_text(last), code); }
  bool on_int64(int64_t, Text last, Code& code) { return push_number(last, code); }
  bool on_uint64(uint64_t, Text last, Code& code) { return push_number(last, code); }
  bool on_double(double, Text last, Code& code) { return push_number(last, code); }

  bool on_key(Text last, size_t, Code&) {
    keys_.push_back(whole_text(last));
    return true;
  }

  bool on_array_end(size_t count, Code& code) {
    // Lowered before the push, so that a finished array counts at its parent's depth: with
    // {"a":[[1]]} streamed at `a`, the inner array is pushed at depth 2 and goes to the callback,
    // while its 1, at depth 3, went on the stack.
    --depth_;
    if (streaming_ && depth_ == 1) {
      streaming_ = false;
      streamed_ = true;
      // The items never reached the stack, so `count` must not be taken off it.
      return push(Array(), code);
    }
    // The last `count` values are this array's items. For [1,[2,3]] the stack holds 1, 2, 3 when
    // the inner array ends with count 2, and then 1, [2,3] for the outer end to take.
    const auto first = values_.end() - static_cast<ptrdiff_t>(count);
    Array items(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    return push(std::move(items), code);
  }

  bool on_object_end(size_t count, Code& code) {
    --depth_;
    const size_t first_key = keys_.size() - count;
    const size_t first_value = values_.size() - count;
    std::vector<Member> members;
    members.reserve(count);
    for (size_t index = 0; index < count; ++index) {
      members.push_back({std::move(keys_[first_key + index]), std::move(values_[first_value + index])});
    }
    keys_.resize(first_key);
    values_.resize(first_value);
    return push(Object(std::move(members)), code);
  }

 private:
  bool keep(std::string_view part) {
    parts_ += part;
    return true;
  }

  std::string whole_text(std::string_view last) {
    if (parts_.empty()) return std::string(last);
    std::string text = parts_.append(last);
    parts_.clear();
    return text;
  }

  /// The list about to begin is the one to stream: the member of the top object, or the item of the top array.
  bool is_streamed_place() const {
    // `on_key` has already pushed this list's key. In a top array the stack holds just the
    // finished items, so their number is the list's index: 1 for the second list of [[1],[2]].
    if (top_is_object_) return !keys_.empty() && keys_.back() == place_->key;
    return place_->index == values_.size();
  }

  template <class T>
  bool push(T&& value, Code& code) {
    if (!streaming_ || depth_ != 2) {
      values_.emplace_back(std::forward<T>(value));
      return true;
    }
    auto taken = (*take_)(Value(std::forward<T>(value)));
    if (taken) return true;
    refusal_ = std::move(taken.error());
    // The code stops the parser; `parse_streaming` looks at the refusal first, so this code is not
    // what gets reported.
    code = Problem::exception;
    return false;
  }

  /// Converts from the number's own text: the parser's doubles are not correctly rounded, and it reads "-0" as 0.
  bool push_number(std::string_view last, Code& code) {
    const std::string text = whole_text(last);
    if (const auto number = parse_integer<uint64_t>(text)) return push(*number, code);
    // Zero is passed over so that "-0" becomes the double -0.0. An integer too large for both
    // types, such as 18446744073709551616, is read as a double too, while 1e400 is beyond a double
    // and fails.
    if (const auto number = parse_integer<int64_t>(text); number && *number != 0) return push(*number, code);
    if (const auto number = parse_double(text); number && std::isfinite(*number)) return push(*number, code);
    code = Problem::exponent_overflow;
    return false;
  }

  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::string parts_;

  const ListPlace* place_ = nullptr;
  const ItemTaker* take_ = nullptr;
  std::optional<Error> refusal_;
  size_t depth_ = 0;
  bool top_is_object_ = false;
  bool streaming_ = false;
  /// Only the first list at the place is streamed; one given again is kept, for the reader to refuse.
  bool streamed_ = false;
};

std::string_view describe(const Code& code) {
  if (code == Problem::extra_data) return "trailing characters";
  if (code == Problem::too_deep) return "recursion limit exceeded";
  if (code == Problem::exponent_overflow) return "number out of range";
  if (code == Problem::expected_hex_digit) return "invalid escape";
  if (code == Problem::illegal_leading_surrogate || code == Problem::illegal_trailing_surrogate ||
      code == Problem::expected_utf16_escape) {
    return "lone surrogate in hex escape";
  }
  return "expected value";
}

Failure fail_at(std::string_view problem, std::string_view read, ErrorKind kind) {
  const auto line = 1 + std::count(read.begin(), read.end(), '\n');
  const size_t column = read.size() - (read.rfind('\n') + 1);
  return fail(Error(fmt::format("{} at line {} column {}", problem, line, column), kind));
}

boost::json::basic_parser<Builder> make_parser() {
  boost::json::parse_options options;
  options.max_depth = MAX_DEPTH;
  return boost::json::basic_parser<Builder>(options);
}

}  // namespace

Result<Value> parse(std::string_view text) { return parse_streaming(text, {}, nullptr); }

Result<Value> parse_streaming(std::string_view text, const ListPlace& place, const ItemTaker& take) {
  auto parser = make_parser();
  if (take) parser.handler().stream(place, take);

  // The text goes in as if more could follow, so that whatever fails only at its end is known to be cut short.
  Code code;
  const size_t read = parser.write_some(true, text.data(), text.size(), code);
  if (auto& refusal = parser.handler().refusal()) return fail(std::move(*refusal));
  if (!code && read < text.size()) code = Problem::extra_data;
  // One byte more than was read takes in the offending one: "{}x" stops after 2 bytes and is
  // reported at column 3.
  if (code) return fail_at(describe(code), text.substr(0, read + 1), ErrorKind::Other);

  // A number at the very end, as in "12", is complete only when the parser learns that no more
  // follows, so its event, and with it a range error, can come from this call.
  if (!parser.done()) parser.write_some(false, "", 0, code);
  if (auto& refusal = parser.handler().refusal()) return fail(std::move(*refusal));
  if (code == Problem::exponent_overflow) return fail_at(describe(code), text, ErrorKind::Other);
  if (code) return fail_at("EOF while parsing a value", text, ErrorKind::CutShort);
  return parser.handler().take_result();
}

Value parse_leading_value(std::string_view text) {
  auto parser = make_parser();
  Code code;
  // The count of bytes read is ignored, so text after the value is no error: "1 x" gives 1.
  parser.write_some(false, text.data(), text.size(), code);
  return code ? Value::absent() : parser.handler().take_result();
}

Value parse_or_absent(std::string_view text) { return parse(text).value_or(Value::absent()); }

Result<Value> parse_json_value_lossy(std::string_view bytes) {
  Result<Value> value = parse(bytes);
  // The strict parse comes first, so the bytes are converted and parsed again only after a failure
  // on invalid UTF-8. Errors of that second parse count columns in the converted text.
  if (value || is_valid_utf8(bytes)) return value;
  return parse(utf8_lossy(bytes));
}

}  // namespace zarvick::json
