#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/session_identity.h"

// How many rows each session has in the store (the sweep's "destination"), and the text in which the sync state keeps
// those numbers: "v5 n1 00000000000000ff=3.1.0.2.0.1".

namespace zarvick {

/// Events, tool calls, file edits, prompt history, markers, and 1 for the session's own row.
using RowCounts = std::array<uint64_t, 6>;
inline constexpr size_t SESSION_ROW_SLOT = 5;

/// The counts of every session by `destination_session_key`, in key order. A flat list rather than a tree: each sweep
/// reads, copies and writes the counts of every session, and changes those of a few.
class DestinationCounts {
 public:
  struct Entry {
    uint64_t key = 0;
    RowCounts rows{};

    bool operator==(const Entry&) const = default;
  };

  DestinationCounts() = default;
  /// In any order; of two entries with one key, the later one holds.
  DestinationCounts(std::initializer_list<Entry> entries);
  static DestinationCounts from_entries(std::vector<Entry> entries);

  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  /// The session's counts, or none when it has no entry.
  const RowCounts* find(uint64_t key) const;
  /// Sets the session's counts; counts that are all zero remove its entry.
  void set(uint64_t key, const RowCounts& rows);

  bool operator==(const DestinationCounts& other) const { return entries_ == other.entries_; }

  /// Where an entry's text lies in the text that the counts were read from.
  struct TextSpan {
    uint32_t at = 0;
    /// 0 when the entry has changed since, or its text is not written as `destination_counts_text` would write it.
    uint32_t size = 0;
  };

 private:
  friend std::string destination_counts_text(const DestinationCounts& counts);
  friend std::optional<DestinationCounts> parse_destination_generation(std::string_view text);

  std::vector<Entry> entries_;
  /// The text that the counts were read from, and for each entry its span there, so that writing them again copies
  /// what did not change. Both are empty for counts that were not read.
  std::shared_ptr<const std::string> text_;
  std::vector<TextSpan> spans_;
};

uint64_t destination_session_key(SessionKey session);

std::string destination_counts_text(const DestinationCounts& counts);
/// Absent for any other text, and when the number of sessions is not the one it declares.
std::optional<DestinationCounts> parse_destination_generation(std::string_view text);

/// Whether no count of `current` is below that of `stored`.
bool row_counts_cover(const RowCounts& stored, const RowCounts& current);
/// Whether every session of `stored` is still there with at least the rows it had.
bool destination_generation_covers(const DestinationCounts& stored, const DestinationCounts& current);

}  // namespace zarvick
