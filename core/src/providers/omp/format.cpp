#include "providers/omp/format.h"

#include "base/text.h"
#include "json/parse.h"

namespace zarvick::omp {
namespace {

constexpr size_t SLOT_LINE_BYTES = 255;

Result<json::Value> read_title_slot(std::string_view line, std::string_view rest) {
  auto slot = TRY(with_context(json::parse(line), "OMP_INVALID_RECORD: first line"));
  if (kit::pi_family::is_session_header(slot)) {
    TRY(kit::pi_family::check_header_fields(DIALECT, slot));
    return LABEL.fail("AMBIGUOUS_LEGACY: title slot required to distinguish OMP from Pi");
  }
  if (line.size() != SLOT_LINE_BYTES) return LABEL.fail("INVALID_TITLE_SLOT: expected 256-byte title slot");
  if (slot["type"] != "title" || slot["v"].integer() != 1) return LABEL.fail("INVALID_TITLE_SLOT");
  if (!rest.contains('\n')) return LABEL.fail("INCOMPLETE_HEADER");
  for (const auto* key : {"title", "updatedAt", "pad"}) {
    if (!slot[key].is_string()) return LABEL.fail("INVALID_TITLE_SLOT");
  }
  if (slot["source"].is_present() && !is_one_of(slot["source"].string(), {"auto", "user"})) {
    return LABEL.fail("INVALID_TITLE_SLOT: source");
  }
  return slot;
}

void set_or_erase(json::Object& header, std::string_view key, TextView text) {
  if (text) {
    header.set(key, *text);
  } else {
    header.erase(key);
  }
}

}  // namespace

Result<json::Array> parse_session_file(std::string_view bytes, size_t max_records) {
  TRY(kit::require_terminated_line(LABEL, bytes));
  const auto rest = after_first_line(bytes);
  const auto slot = TRY(read_title_slot(first_line(bytes), rest));
  auto records = TRY(kit::pi_family::parse_session_records(DIALECT, rest, max_records));
  auto& header = *records.front().object();
  set_or_erase(header, "title", non_empty(slot["title"].string()));
  set_or_erase(header, "titleSource", slot["source"].string());
  return records;
}

}  // namespace zarvick::omp
