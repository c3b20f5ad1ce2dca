/*
 * Converts a transcript's cursor state to and from its stored JSON text. Reading first finds the
 * raw text of the source's own member, parses the rest around it, takes out the known members and
 * keeps the others in `extra`; writing puts the same parts back. A failure at any step ends in the
 * empty state, so a position is not kept without its parser state.
 */
#include "transcript/cursor_state.h"

#include "base/text.h"
#include "json/member_text.h"

namespace zarvick {
namespace {

constexpr uint32_t FORMAT_VERSION = 5;

struct KnownMembers {
  uint32_t v = FORMAT_VERSION;
  std::optional<TranscriptFileCursor> file;
  std::optional<SettledStat> settled;

  RECORD_FIELDS(v, file, settled)
  static constexpr json::Form JSON_FORM{.defaulted = "v"};
};

/// The parser state can be large, and only its owner looks into it: parse the document with null in its place.
Result<json::Value> parse_around(std::string_view text, TextView parser) {
  if (!parser) return json::parse(text);
  // The view points into `text`, so the pointer difference is its position: for source `abc`,
  // `{"v":5,"abc":{"n":1}}` is parsed as `{"v":5,"abc":null}`.
  return json::parse(std::string(text).replace(parser->data() - text.data(), parser->size(), "null"));
}

Result<TranscriptCursorState> deserialize_transcript_cursor_state(std::string_view source, std::string_view text) {
  const auto parser = json::object_member_text(text, source);
  json::Value document = TRY(parse_around(text, parser));
  auto known = TRY(json::read<KnownMembers>(document));
  if (known.v != FORMAT_VERSION) return fail("unknown version {}", known.v);

  json::Object& extra = *document.object();
  if (extra.repeats(source) || extra[source].has_value()) return fail("unreadable parser state");
  // What stays in `extra` is written back after the known members, so a key left here would appear
  // twice.
  for (const auto key : std::to_array<std::string_view>({"v", "file", "settled", source})) extra.erase(key);
  return TranscriptCursorState{std::move(known.file), owned(parser), std::move(known.settled), std::move(extra)};
}

}  // namespace

TranscriptCursorState parse_transcript_cursor_state(std::string_view source, TextView text) {
  if (!text) return {};
  return deserialize_transcript_cursor_state(source, *text).value_or(TranscriptCursorState());
}

// The store serializes a state again to match its row by text, so equal states must give equal
// text.
std::string transcript_cursor_state_to_json(std::string_view source, const TranscriptCursorState& state) {
  json::ObjectWriter document;
  document.add("v", FORMAT_VERSION);
  if (state.file) document.add("file", *state.file);
  if (state.parser) document.add(source, json::Raw{*state.parser});
  if (state.settled) document.add("settled", *state.settled);
  for (const auto& [key, value] : state.extra) document.add(key, value);
  return document.text();
}

}  // namespace zarvick
