#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "json/record.h"

// The document in `parser_state_json`: where the reading of one transcript stopped, and what its parser must remember.

namespace zarvick {

/// The bytes before `offset` have been consumed; the rest says what the file looked like then.
struct TranscriptFileCursor {
  uint64_t offset = 0;
  std::optional<uint64_t> device;
  std::optional<uint64_t> inode;
  uint64_t mtime_ns = 0;
  uint64_t size = 0;
  int64_t unchanged_since_ms = 0;  ///< 0 when not known.
  std::string prefix_hash;
  bool compressed = false;
  /// The prefix hash of a compressed transcript's stored bytes.
  std::optional<std::string> stored_hash;

  RECORD_FIELDS(offset, device, inode, mtime_ns, size, unchanged_since_ms, prefix_hash, compressed, stored_hash)
  static constexpr json::Form JSON_FORM{
      .array_form = true, .defaulted = "unchanged_since_ms", .omitted = "device, inode, compressed, stored_hash"};
  bool operator==(const TranscriptFileCursor&) const = default;
};

/// The cursors with these hashes were found valid for a settled file.
struct SettledStat {
  int64_t ctime_ns = 0;
  int64_t settled_at_ms = 0;
  std::string prefix_hash;
  std::optional<std::string> scan_prefix_hash;

  RECORD_FIELDS(ctime_ns, settled_at_ms, prefix_hash, scan_prefix_hash)
  static constexpr json::Form JSON_FORM{
      .array_form = true, .defaulted = "settled_at_ms", .omitted = "scan_prefix_hash"};
  bool operator==(const SettledStat&) const = default;
};

struct TranscriptCursorState {
  std::optional<TranscriptFileCursor> file;
  /// The JSON text of the source's own parser state, which is stored under the source's id as it stands.
  /// Its owner uses `read_parser_state` and `set_parser_state`.
  std::optional<std::string> parser;
  std::optional<SettledStat> settled;
  /// Every other member of the document.
  json::Object extra;

  bool operator==(const TranscriptCursorState&) const = default;
};

/// Never fails: no text, a text that cannot be read and another version of the format all give the empty state, from
/// which reading starts over.
TranscriptCursorState parse_transcript_cursor_state(std::string_view source, TextView text);
std::string transcript_cursor_state_to_json(std::string_view source, const TranscriptCursorState& state);

/// The parser state as its owner's record, if there is one. One that cannot be read empties the whole of `state`,
/// whose position means nothing without it: call this before looking at `state.file`.
template <class ParserState>
std::optional<ParserState> read_parser_state(TranscriptCursorState& state) {
  if (!state.parser) return std::nullopt;
  auto parser_state = ok(json::parse_as<ParserState>(*state.parser));
  if (!parser_state) state = {};
  return parser_state;
}

template <class ParserState>
void set_parser_state(TranscriptCursorState& state, const ParserState& parser_state) {
  state.parser = json::to_text(parser_state);
}

}  // namespace zarvick
