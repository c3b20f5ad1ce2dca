#include "sweep/destination_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>

#include "base/number.h"
#include "base/text.h"
#include "sweep/field_hash.h"

namespace zarvick {
namespace {

constexpr std::string_view VERSION_TAG = "v5";
constexpr uint64_t SESSION_KEY_BASIS = 0xa85d7be4322c90d1;
constexpr size_t KEY_DIGITS = 16;

using Entry = DestinationCounts::Entry;

constexpr uint8_t NOT_A_DIGIT = 0x1f;
constexpr uint8_t UPPER_CASE = 0x20;

/// By byte, its value as a hexadecimal digit, with `UPPER_CASE` for the letters that `append_entry` does not write.
constexpr auto DIGIT_VALUES = [] {
  std::array<uint8_t, 256> values{};
  values.fill(NOT_A_DIGIT);
  for (uint8_t digit = 0; digit < 10; ++digit) values['0' + digit] = digit;
  for (uint8_t letter = 0; letter < 6; ++letter) {
    values['a' + letter] = 10 + letter;
    values['A' + letter] = (10 + letter) | UPPER_CASE;
  }
  return values;
}();

/// Reads a number at `at` as `parse_integer` reads one (a '+' may lead, at least one digit follows, and the value fits)
/// and moves `at` past it; `canonical` turns false unless it is written as `append_entry` writes it, but for a key's
/// leading zeros, which the caller checks.
template <unsigned BASE>
bool read_number(const char*& at, const char* end, uint64_t& value, bool& canonical) {
  // Through a local: for all that the compiler knows, `at` could be one of the text's bytes, and would be stored at
  // every step.
  const char* next = at;
  if (next != end && *next == '+') {
    ++next;
    canonical = false;
  }
  const char* start = next;
  uint64_t number = 0;
  uint8_t seen = 0;
  for (; next != end; ++next) {
    const uint8_t digit = DIGIT_VALUES[static_cast<unsigned char>(*next)];
    if ((digit & NOT_A_DIGIT) >= BASE) break;
    seen |= digit;
    number = number * BASE + (digit & NOT_A_DIGIT);
  }
  at = next;
  const auto digits = next - start;
  // Fewer digits than these cannot overflow.
  constexpr ptrdiff_t SAFE_DIGITS = BASE == 16 ? 16 : 19;
  if (digits == 0 || (BASE == 16 && digits > SAFE_DIGITS)) return false;
  if (digits > SAFE_DIGITS && std::from_chars(start, next, number).ec != std::errc()) return false;
  if ((seen & UPPER_CASE) != 0 || (BASE == 10 && digits > 1 && *start == '0')) canonical = false;
  value = number;
  return true;
}

constexpr uint64_t EVERY_BYTE = 0x0101010101010101;
constexpr uint64_t HIGH_BITS = EVERY_BYTE * 0x80;

/// In each byte of `word`, all below 0x80, its high bit when the byte is at least `bound`.
constexpr uint64_t bytes_at_least(uint64_t word, uint8_t bound) {
  return (word + EVERY_BYTE * (0x80 - bound)) & HIGH_BITS;
}

/// Eight lower-case hexadecimal digits at `at`, the first the most significant, read as one word: the marker reads a
/// key for every session at each sweep.
std::optional<uint32_t> eight_written_digits(const char* at) {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if ((word & HIGH_BITS) != 0) return std::nullopt;
  const uint64_t digits = bytes_at_least(word, '0') & ~bytes_at_least(word, '9' + 1);
  const uint64_t letters = bytes_at_least(word, 'a') & ~bytes_at_least(word, 'f' + 1);
  if ((digits | letters) != HIGH_BITS) return std::nullopt;
  // Each byte's value, then pairs, quadruples and all eight folded together, the first byte (the lowest) on top.
  uint64_t values = (word & (EVERY_BYTE * 0x0f)) + (letters >> 7) * 9;
  values = ((values & 0x000f000f000f000f) << 4) | ((values & 0x0f000f000f000f00) >> 8);
  values = ((values & 0x000000ff000000ff) << 8) | ((values & 0x00ff000000ff0000) >> 16);
  return static_cast<uint32_t>(((values & 0xffff) << 16) | ((values & 0x0000ffff00000000) >> 32));
}

/// A key of the digits that `append_entry` writes, and the '=' after it, at `at`, which it then moves past them.
bool read_written_key(const char*& at, const char* end, uint64_t& key) {
  if (end - at <= static_cast<ptrdiff_t>(KEY_DIGITS) || at[KEY_DIGITS] != '=') return false;
  if constexpr (std::endian::native == std::endian::little) {
    const auto high = eight_written_digits(at), low = eight_written_digits(at + 8);
    if (!high || !low) return false;
    key = uint64_t{*high} << 32 | *low;
  } else {
    uint64_t number = 0;
    uint8_t seen = 0;
    for (size_t digit = 0; digit < KEY_DIGITS; ++digit) {
      const uint8_t value = DIGIT_VALUES[static_cast<unsigned char>(at[digit])];
      seen |= value;
      number = number << 4 | (value & 0xf);
    }
    if ((seen & ~0xf) != 0) return false;
    key = number;
  }
  at += KEY_DIGITS + 1;
  return true;
}

/// A count as `append_entry` writes it at `at`, which it then moves past it. The text is a string's, whose
/// terminating NUL is no digit, so the digits need no check of its end.
bool read_written_count(const char*& at, uint64_t& count) {
  const char* next = at;
  uint64_t number = 0;
  for (unsigned digit = 0; (digit = static_cast<unsigned char>(*next) - unsigned{'0'}) < 10; ++next) {
    number = number * 10 + digit;
  }
  const auto digits = next - at;
  if (digits == 0 || digits > 19 || (digits > 1 && *at == '0')) return false;
  count = number;
  at = next;
  return true;
}

/// One "{key}={rows joined by dots}" at `at`, which it moves past it.
bool read_entry(const char*& at, const char* end, Entry& entry, bool& canonical) {
  const char* next = at;
  if (!read_written_key(next, end, entry.key)) {
    const char* key_start = next;
    if (!read_number<16>(next, end, entry.key, canonical) || next - key_start > static_cast<ptrdiff_t>(KEY_DIGITS) ||
        next == end || *next != '=') {
      return false;
    }
    canonical = canonical && next - key_start == static_cast<ptrdiff_t>(KEY_DIGITS);
    ++next;
  }
  for (size_t slot = 0; slot < entry.rows.size(); ++slot) {
    if (slot != 0) {
      if (next == end || *next != '.') return false;
      ++next;
    }
    if (!read_written_count(next, entry.rows[slot]) && !read_number<10>(next, end, entry.rows[slot], canonical)) {
      return false;
    }
  }
  at = next;
  return true;
}

/// The entries of a generation text from `first` on, between single spaces up to its end: at least one. In one pass
/// without splitting the text first, since the marker reads one entry for every session at each sweep. Each span
/// begins at the space before its entry.
bool read_entries(const std::string& text, size_t first, std::vector<Entry>& entries,
                  std::vector<DestinationCounts::TextSpan>& spans) {
  const char* at = text.data() + first;
  const char* end = text.data() + text.size();
  entries.reserve((text.size() - first) / 24);
  spans.reserve(entries.capacity());
  while (true) {
    const char* start = at - 1;
    Entry entry;
    bool canonical = true;
    if (!read_entry(at, end, entry, canonical)) return false;
    entries.push_back(entry);
    spans.push_back({static_cast<uint32_t>(start - text.data()), canonical ? static_cast<uint32_t>(at - start) : 0});
    if (at == end) return true;
    if (*at != ' ') return false;
    ++at;
  }
}

/// Key order; of two entries with one key, the later one.
std::vector<Entry> in_key_order(std::vector<Entry> entries) {
  if (std::ranges::adjacent_find(entries, std::ranges::greater_equal(), &Entry::key) == entries.end()) return entries;
  std::ranges::stable_sort(entries, {}, &Entry::key);
  std::vector<Entry> kept;
  for (size_t at = 0; at < entries.size(); ++at) {
    if (at + 1 == entries.size() || entries[at + 1].key != entries[at].key) kept.push_back(entries[at]);
  }
  return kept;
}

/// " {key:016x}={rows joined by dots}", without `fmt`: the marker writes one for every session at each sweep.
void append_entry(std::string& text, uint64_t key, const RowCounts& rows) {
  std::array<char, KEY_DIGITS + 2 + std::tuple_size_v<RowCounts> * 21> buffer;
  char* out = buffer.data();
  *out++ = ' ';
  for (size_t digit = KEY_DIGITS; digit-- > 0;) *out++ = "0123456789abcdef"[(key >> (digit * 4)) & 0xf];
  *out++ = '=';
  for (size_t slot = 0; slot < rows.size(); ++slot) {
    if (slot != 0) *out++ = '.';
    out = std::to_chars(out, buffer.data() + buffer.size(), rows[slot]).ptr;
  }
  text.append(buffer.data(), out);
}

}  // namespace

DestinationCounts::DestinationCounts(std::initializer_list<Entry> entries)
    : entries_(in_key_order(std::vector(entries))) {}

DestinationCounts DestinationCounts::from_entries(std::vector<Entry> entries) {
  DestinationCounts counts;
  counts.entries_ = in_key_order(std::move(entries));
  return counts;
}

const RowCounts* DestinationCounts::find(uint64_t key) const {
  const auto found = std::ranges::lower_bound(entries_, key, {}, &Entry::key);
  return found != entries_.end() && found->key == key ? &found->rows : nullptr;
}

void DestinationCounts::set(uint64_t key, const RowCounts& rows) {
  const auto found = std::ranges::lower_bound(entries_, key, {}, &Entry::key);
  const auto index = found - entries_.begin();
  const bool has_entry = found != entries_.end() && found->key == key;
  if (has_entry && found->rows == rows) return;
  const auto span = spans_.begin() + (spans_.empty() ? 0 : index);
  if (rows == RowCounts{}) {
    if (!has_entry) return;
    entries_.erase(found);
    if (!spans_.empty()) spans_.erase(span);
  } else if (has_entry) {
    found->rows = rows;
    if (!spans_.empty()) *span = {};
  } else {
    entries_.insert(found, Entry{key, rows});
    if (!spans_.empty()) spans_.insert(span, TextSpan{});
  }
}

uint64_t destination_session_key(SessionKey session) {
  return hash_fields(SESSION_KEY_BASIS, {session.source, session.session_id});
}

std::string destination_counts_text(const DestinationCounts& counts) {
  std::string text = fmt::format("{} n{}", VERSION_TAG, counts.size());
  text.reserve(text.size() + counts.size() * 40);
  // The entries that are as they were read are copied, each run of them that lay together at once.
  const std::string_view read = counts.text_ ? std::string_view(*counts.text_) : std::string_view();
  DestinationCounts::TextSpan run;
  const auto copy_run = [&] {
    if (run.size != 0) text.append(read.substr(run.at, run.size));
  };
  for (size_t index = 0; index < counts.entries_.size(); ++index) {
    const auto span = counts.spans_.empty() ? DestinationCounts::TextSpan() : counts.spans_[index];
    if (span.size != 0 && run.size != 0 && run.at + run.size == span.at) {
      run.size += span.size;
      continue;
    }
    copy_run();
    run = span;
    if (span.size == 0) append_entry(text, counts.entries_[index].key, counts.entries_[index].rows);
  }
  copy_run();
  return text;
}

std::optional<DestinationCounts> parse_destination_generation(std::string_view text) {
  const auto tag = split_once(text, " ");
  if (!tag || tag->first != VERSION_TAG) return std::nullopt;
  const auto declared_and_entries = split_once(tag->second, " ");
  const std::string_view declared = declared_and_entries ? declared_and_entries->first : tag->second;
  if (!declared.starts_with('n')) return std::nullopt;
  DestinationCounts counts;
  if (declared_and_entries) {
    counts.text_ = std::make_shared<const std::string>(text);
    const size_t first_entry = text.size() - declared_and_entries->second.size();
    if (!read_entries(*counts.text_, first_entry, counts.entries_, counts.spans_)) return std::nullopt;
    if (std::ranges::adjacent_find(counts.entries_, std::ranges::greater_equal(), &Entry::key) !=
        counts.entries_.end()) {
      counts = DestinationCounts::from_entries(std::move(counts.entries_));
    }
  }
  if (parse_integer<size_t>(declared.substr(1)) != counts.size()) return std::nullopt;
  return counts;
}

bool row_counts_cover(const RowCounts& stored, const RowCounts& current) {
  return std::ranges::equal(stored, current, std::less_equal());
}

bool destination_generation_covers(const DestinationCounts& stored, const DestinationCounts& current) {
  auto now = current.begin();
  return std::ranges::all_of(stored, [&](const Entry& entry) {
    now = std::lower_bound(now, current.end(), entry.key, [](const Entry& e, uint64_t key) { return e.key < key; });
    return now != current.end() && now->key == entry.key && row_counts_cover(entry.rows, now->rows);
  });
}

}  // namespace zarvick
