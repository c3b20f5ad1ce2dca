#include "sweep/destination_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>

#include "base/number.h"
#include "base/text.h"
#include "sweep/field_hash.h"

namespace zarvick {
namespace {

constexpr std::string_view VERSION_TAG = "v5";
constexpr uint64_t SESSION_KEY_BASIS = 0xa85d7be4322c90d1;
constexpr size_t KEY_DIGITS = 16;

using Entry = DestinationCounts::Entry;

/// The value of `letter` as a digit of `BASE` (10 or 16), or `BASE` when it is none; `lower` tells whether it is
/// written as `destination_counts_text` writes it.
template <unsigned BASE>
unsigned digit_value(char letter, bool& lower) {
  const unsigned byte = static_cast<unsigned char>(letter);
  if (byte - '0' < 10U) return byte - '0';
  if (BASE == 16 && (byte | 0x20U) - 'a' < 6U) {
    lower = lower && (byte & 0x20U) != 0;
    return (byte | 0x20U) - 'a' + 10;
  }
  return BASE;
}

/// An entry that was read, and whether its text is the one that `append_entry` writes for it.
struct ReadEntry {
  Entry entry;
  bool canonical = true;
};

/// Reads the entries of a generation text in one pass, numbers as `parse_integer` reads them (a '+' may lead) but
/// without splitting the text first: the marker reads one entry for every session at each sweep.
class EntryReader {
 public:
  EntryReader(std::string_view text, size_t at)
      : begin_(text.data()), at_(text.data() + at), end_(text.data() + text.size()) {}

  /// The entries "{key}={rows joined by dots}" between single spaces, up to the end of the text: at least one. Each
  /// span begins at the space before its entry.
  bool read(std::vector<Entry>& entries, std::vector<DestinationCounts::TextSpan>& spans) {
    entries.reserve(static_cast<size_t>(end_ - at_) / 32);
    spans.reserve(entries.capacity());
    do {
      const char* start = at_ - 1;
      const auto read = next();
      if (!read) return false;
      entries.push_back(read->entry);
      const auto size = read->canonical ? static_cast<uint32_t>(at_ - start) : 0;
      spans.push_back({static_cast<uint32_t>(start - begin_), size});
    } while (take(' '));
    return at_end();
  }

 private:
  std::optional<ReadEntry> next() {
    ReadEntry read;
    const char* key_start = at_;
    const auto key = number<16>(read.canonical);
    const auto key_size = at_ - key_start;
    if (!key || key_size > static_cast<ptrdiff_t>(KEY_DIGITS) || !take('=')) return std::nullopt;
    read.canonical = read.canonical && key_size == static_cast<ptrdiff_t>(KEY_DIGITS);
    read.entry.key = *key;
    for (size_t slot = 0; slot < read.entry.rows.size(); ++slot) {
      const char* count_start = at_;
      const auto count = number<10>(read.canonical);
      if (!count) return std::nullopt;
      // No number but zero itself is written with a leading zero.
      read.canonical = read.canonical && (*count_start != '0' || at_ - count_start == 1);
      if (slot + 1 < read.entry.rows.size() && !take('.')) return std::nullopt;
      read.entry.rows[slot] = *count;
    }
    return read;
  }

  bool at_end() const { return at_ == end_; }

  bool take(char letter) {
    if (at_ == end_ || *at_ != letter) return false;
    ++at_;
    return true;
  }

  /// At least one digit, none past the largest value.
  template <unsigned BASE>
  std::optional<uint64_t> number(bool& canonical) {
    if (at_ != end_ && *at_ == '+') {
      ++at_;
      canonical = false;
    }
    const char* start = at_;
    uint64_t value = 0;
    for (unsigned digit = 0; at_ != end_ && (digit = digit_value<BASE>(*at_, canonical)) < BASE; ++at_) {
      if (__builtin_mul_overflow(value, BASE, &value) || __builtin_add_overflow(value, digit, &value)) {
        return std::nullopt;
      }
    }
    if (at_ == start) return std::nullopt;
    return value;
  }

  const char* begin_;
  const char* at_;
  const char* end_;
};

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
    if (!EntryReader(*counts.text_, first_entry).read(counts.entries_, counts.spans_)) return std::nullopt;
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
