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
constexpr uint64_t COUNTS_DIGEST_BASIS = 0x3c6ef372fe94f82b;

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

// --- Counts over a written text, read where they are asked for ---

namespace {

/// Sets an entry of counts that are a list, and forgets the text of one that changes.
void set_listed(std::vector<Entry>& entries, std::vector<DestinationCounts::TextSpan>& spans, uint64_t key,
                const RowCounts& rows) {
  const auto found = std::ranges::lower_bound(entries, key, {}, &Entry::key);
  const auto index = found - entries.begin();
  const bool has_entry = found != entries.end() && found->key == key;
  if (has_entry && found->rows == rows) return;
  const auto span = spans.begin() + (spans.empty() ? 0 : index);
  if (rows == RowCounts{}) {
    if (!has_entry) return;
    entries.erase(found);
    if (!spans.empty()) spans.erase(span);
  } else if (has_entry) {
    found->rows = rows;
    if (!spans.empty()) *span = {};
  } else {
    entries.insert(found, Entry{key, rows});
    if (!spans.empty()) spans.insert(span, DestinationCounts::TextSpan{});
  }
}

/// The entries of a written text from `first` on, each a key of sixteen digits, '=' and its counts, between spaces.
class WrittenEntries {
 public:
  WrittenEntries(const std::string& text, size_t first) : text_(text), first_(first) {}

  size_t end() const { return text_.size(); }

  /// Where the first entry at or after `at` begins.
  size_t next_start(size_t at) const {
    if (at <= first_) return first_;
    const void* space = std::memchr(text_.data() + at - 1, ' ', text_.size() - (at - 1));
    return space ? static_cast<const char*>(space) - text_.data() + 1 : text_.size();
  }

  uint64_t key_at(size_t at) const {
    const char* next = text_.data() + at;
    uint64_t key = 0;
    return read_written_key(next, text_.data() + text_.size(), key) ? key : UINT64_MAX;
  }

  std::optional<Entry> entry_at(size_t at) const {
    const char* next = text_.data() + at;
    Entry entry;
    bool canonical = true;
    if (at == end() || !read_entry(next, text_.data() + text_.size(), entry, canonical)) return std::nullopt;
    return entry;
  }

  /// Where the first entry from `from` on whose key is not below `key` begins, or the end.
  size_t lower_bound(uint64_t key, size_t from) const {
    size_t low = next_start(from), high = end();
    while (low < high) {
      const size_t middle = next_start(low + (high - low) / 2);
      if (middle == high) {
        // No entry begins in the upper half: the one at `low` decides.
        if (key_at(low) < key) {
          low = next_start(low + 1);
        } else {
          high = low;
        }
      } else if (key_at(middle) < key) {
        low = next_start(middle + 1);
      } else {
        high = middle;
      }
    }
    return low;
  }

  /// The entry with this key, if the text has one.
  std::optional<Entry> find(uint64_t key) const {
    const size_t at = lower_bound(key, first_);
    if (at == end() || key_at(at) != key) return std::nullopt;
    return entry_at(at);
  }

  /// The text of the entries from `from` to `to`, each with the space before it.
  std::string_view between(size_t from, size_t to) const {
    if (from >= to) return {};
    return std::string_view(text_).substr(from - 1, (to == end() ? to + 1 : to) - from);
  }

 private:
  const std::string& text_;
  size_t first_;
};

}  // namespace

std::vector<Entry>::const_iterator DestinationCounts::begin() const {
  read_all();
  return entries_.begin();
}

std::vector<Entry>::const_iterator DestinationCounts::end() const {
  read_all();
  return entries_.end();
}

bool DestinationCounts::operator==(const DestinationCounts& other) const {
  read_all();
  other.read_all();
  return entries_ == other.entries_;
}

void DestinationCounts::read_all() const {
  if (!text_entries_) return;
  auto pending = std::move(*text_entries_);
  text_entries_.reset();
  if (pending.first < text_->size() && !read_entries(*text_, pending.first, entries_, spans_)) {
    entries_.clear();
    spans_.clear();
  }
  for (const auto& change : pending.changes) set_listed(entries_, spans_, change.key, change.rows);
}

std::optional<RowCounts> DestinationCounts::find(uint64_t key) const {
  if (text_entries_) {
    const auto& changes = text_entries_->changes;
    const auto changed = std::ranges::lower_bound(changes, key, {}, &Entry::key);
    if (changed != changes.end() && changed->key == key) {
      return changed->rows == RowCounts{} ? std::nullopt : std::optional(changed->rows);
    }
    const auto entry = WrittenEntries(*text_, text_entries_->first).find(key);
    return entry ? std::optional(entry->rows) : std::nullopt;
  }
  const auto found = std::ranges::lower_bound(entries_, key, {}, &Entry::key);
  return found != entries_.end() && found->key == key ? std::optional(found->rows) : std::nullopt;
}

void DestinationCounts::set(uint64_t key, const RowCounts& rows) {
  if (text_entries_) {
    auto& changes = text_entries_->changes;
    const auto changed = std::ranges::lower_bound(changes, key, {}, &Entry::key);
    const bool had =
        changed != changes.end() && changed->key == key ? changed->rows != RowCounts{} : find(key).has_value();
    const bool has = rows != RowCounts{};
    text_entries_->size += size_t{has} - size_t{had};
    if (changed != changes.end() && changed->key == key) {
      changed->rows = rows;
    } else if (had || has) {
      changes.insert(changed, Entry{key, rows});
    }
    return;
  }
  set_listed(entries_, spans_, key, rows);
}

uint64_t destination_session_key(SessionKey session) {
  return hash_fields(SESSION_KEY_BASIS, {session.source, session.session_id});
}

/// Copies what lies between the changes, which are each written afresh or left out.
std::string DestinationCounts::text_with_changes() const {
  const WrittenEntries written(*text_, text_entries_->first);
  std::string text = fmt::format("{} n{}", VERSION_TAG, size());
  text.reserve(text_->size() + text_entries_->changes.size() * 40);
  size_t copied = text_entries_->first;
  for (const auto& [key, rows] : text_entries_->changes) {
    const size_t at = written.lower_bound(key, copied);
    text.append(written.between(copied, at));
    copied = at != written.end() && written.key_at(at) == key ? written.next_start(at + 1) : at;
    if (rows != RowCounts{}) append_entry(text, key, rows);
  }
  text.append(written.between(copied, written.end()));
  return text;
}

std::string destination_counts_text(const DestinationCounts& counts) {
  if (counts.text_entries_) return counts.text_with_changes();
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

std::optional<DestinationCounts> counts_of_written_text(std::string_view text) {
  const auto tag = split_once(text, " ");
  if (!tag || tag->first != VERSION_TAG) return std::nullopt;
  const auto declared_and_entries = split_once(tag->second, " ");
  const std::string_view declared = declared_and_entries ? declared_and_entries->first : tag->second;
  const auto size = declared.starts_with('n') ? parse_integer<size_t>(declared.substr(1)) : std::nullopt;
  if (!size || (*size == 0) != !declared_and_entries) return std::nullopt;
  DestinationCounts counts;
  counts.text_ = std::make_shared<const std::string>(text);
  counts.text_entries_.emplace(DestinationCounts::TextEntries{
      .first = declared_and_entries ? text.size() - declared_and_entries->second.size() : text.size(), .size = *size});
  return counts;
}

std::string destination_counts_digest(std::string_view text) {
  return fmt::format("{:016x}", digest_fields(COUNTS_DIGEST_BASIS, {text}));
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
