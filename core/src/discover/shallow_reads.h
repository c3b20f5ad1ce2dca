#pragma once

#include <optional>
#include <span>
#include <variant>

#include "base/error.h"
#include "discover/enumeration.h"
#include "source/connector.h"

namespace zarvick {

/// What `SourceConnector::read_shallow` answered.
using ShallowRead = Result<std::optional<CatalogSession>>;

struct AwaitingRead {};

struct Unchanged {
  /// Absent in a run that does not list unchanged sessions.
  std::optional<CatalogSession> stored_row;
};

/// A candidate that a batch has taken.
struct CandidateSlot {
  const CandidateEntry* entry;
  std::variant<AwaitingRead, ShallowRead, Unchanged> state;

  bool is_awaiting_read() const { return std::holds_alternative<AwaitingRead>(state); }
  bool is_unchanged() const { return std::holds_alternative<Unchanged>(state); }
};

/// Makes the reads that need no store: on this thread when it already holds the file, otherwise on up to 16 threads
/// that end before it returns. Where threads would not help, and after a cancellation, slots are left awaiting their
/// read. A read's own failure stays in its slot.
Result<void> cached_shallow_reads(std::span<CandidateSlot> slots, const ProviderContext& context, unsigned parallelism);

}  // namespace zarvick
