#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/files/file_plugin.h"
#include "providers/kit/jsonl.h"

// A journal is a file of JSON lines that an assistant appends to, and whose first record names the session. Only its
// complete lines are read; the bytes after them are its tail.

namespace zarvick::kit {

/// The records of a journal's head that a catalog read looks at.
inline constexpr size_t SHALLOW_RECORDS = 128;

inline constexpr std::string_view PARTIAL_TAIL_MESSAGE =
    "Deferred incomplete final JSONL record; prior evidence retained";

/// Fails with "{code}_INCOMPLETE_HEADER" unless the bytes hold a line feed. `first_line` says what that line is.
Result<void> require_terminated_line(const Label& label, std::string_view bytes,
                                     std::string_view first_line = "header");

/// The records of the complete lines, of which there must be one.
Result<json::Array> parse_journal(const Label& label, std::string_view bytes, size_t max_records,
                                  const RecordCheck& check);

/// Fails unless the record has a "parentId" that is null or a string.
Result<void> require_parent_id(const Label& label, const json::Value& record);

/// From the "timestamp" of the first record to the latest of any.
Result<TimeSpan> activity_since_header(const Fields& fields, Records records);

/// The bytes after the last line feed, each as a number.
json::Array tail_as_numbers(std::string_view bytes);

/// A plugin whose session is one journal, captured as {"entries", "tail"}.
class JournalPlugin : public FilePlugin {
 public:
  using FilePlugin::FilePlugin;

 protected:
  /// Checks and answers the journal's first `max_records` records; never none.
  virtual Result<json::Array> parse(std::string_view bytes, size_t max_records) const = 0;
  /// From the first record that `parse` answered.
  virtual const json::Value& session_id_of(const json::Value& first_record) const = 0;
  virtual Result<void> normalize_records(Records records, SessionRows& rows) const = 0;

  /// The start of the catalog row of a journal with these first records, once its id is known to be its own.
  Result<CatalogSession> begin_shallow_session(sql::Connection* store, const DiscoveryCandidate& candidate,
                                               Records records) const;

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) final;
  NativeSession identify(const json::Value& payload, std::string_view locator) const final;
  Result<void> normalize(const json::Value& payload, SessionRows& rows) const final;
};

}  // namespace zarvick::kit
