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
///
/// Counts over a text that this build wrote are not read at all until they are walked: a look-up searches the text
/// and reads the one entry, a change is kept beside it, and the text is written again by copying what lies between the
/// changes. One thread at a time.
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

  size_t size() const { return text_entries_ ? text_entries_->size : entries_.size(); }
  /// A walk reads every entry of a text that was not read yet.
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  /// The session's counts, or none when it has no entry.
  std::optional<RowCounts> find(uint64_t key) const;
  /// Sets the session's counts; counts that are all zero remove its entry.
  void set(uint64_t key, const RowCounts& rows);

  bool operator==(const DestinationCounts& other) const;

  /// Where an entry's text lies in the text that the counts were read from.
  struct TextSpan {
    uint32_t at = 0;
    /// 0 when the entry has changed since, or its text is not written as `destination_counts_text` would write it.
    uint32_t size = 0;
  };

 private:
  friend std::string destination_counts_text(const DestinationCounts& counts);
  friend std::optional<DestinationCounts> parse_destination_generation(std::string_view text);
  friend std::optional<DestinationCounts> counts_of_written_text(std::string_view text);

  /// A text as `destination_counts_text` writes it, whose entries are yet to be read, and what has changed since.
  struct TextEntries {
    /// Where the first entry's key begins; the text's size when it has none.
    size_t first = 0;
    size_t size = 0;
    /// In key order. An entry whose counts are all zero is one that was removed.
    std::vector<Entry> changes;
  };

  /// Reads every entry of the text, with the changes since, into the list.
  void read_all() const;
  std::string text_with_changes() const;

  mutable std::vector<Entry> entries_;
  /// The text that the counts were read from, and for each entry its span there, so that writing them again copies
  /// what did not change. Both are empty for counts that were not read.
  std::shared_ptr<const std::string> text_;
  mutable std::vector<TextSpan> spans_;
  /// While the text's entries are not read.
  mutable std::optional<TextEntries> text_entries_;
};

uint64_t destination_session_key(SessionKey session);

std::string destination_counts_text(const DestinationCounts& counts);
/// Absent for any other text, and when the number of sessions is not the one it declares.
std::optional<DestinationCounts> parse_destination_generation(std::string_view text);
/// The counts of a text that `destination_counts_text` wrote, read where they are asked for. The text must be one that
/// it wrote, which `destination_counts_digest` tells; any other gives wrong counts.
std::optional<DestinationCounts> counts_of_written_text(std::string_view text);
/// A digest of a generation text as the marker keeps it beside the text: "{16 digits}". It is the same only for the
/// same text and the same build, so a text that another version wrote is read whole.
std::string destination_counts_digest(std::string_view text);

/// Whether no count of `current` is below that of `stored`.
bool row_counts_cover(const RowCounts& stored, const RowCounts& current);
/// Whether every session of `stored` is still there with at least the rows it had.
bool destination_generation_covers(const DestinationCounts& stored, const DestinationCounts& current);

}  // namespace zarvick
