#pragma once

#include <optional>
#include <string_view>

#include "base/scoped.h"
#include "transcript/sample.h"

// One sync or hydration reads a transcript several times: its first line, its cursor's hash, its records, its head
// and tail for the catalog. Inside a `ColdReadScope` these reads share what the thread has opened or read already,
// for as long as the file is untouched. Outside a scope nothing is kept.

namespace zarvick {

/// Scopes nest; the outermost one releases everything when it ends.
class ColdReadScope {
 public:
  enum Purpose {
    Hydration,  ///< Only the transcript last read is held.
    Sweep,      ///< Earlier transcripts are held too, up to 8 MiB, for the catalog phase.
  };

  explicit ColdReadScope(Purpose purpose);
  ~ColdReadScope();

 private:
  ScopedValue<bool> sweep_active_;
};

bool cold_read_sweep_is_active();

/// As `open_transcript`, but takes the parked source when that is this transcript.
Result<TranscriptSource> open_shared_transcript(std::string_view path);
/// Keeps a source open for the next `open_shared_transcript`, in place of the one parked before.
void park_shared_transcript(std::string_view path, TranscriptSource source);

/// Holds the bytes of the whole transcript that `stat` describes.
void retain_transcript_bytes(std::string_view path, SharedBytes bytes, const TranscriptStat& stat);

// These answer for a transcript that is held and still as `stat` describes it.

/// Null when the transcript is not held whole.
SharedBytes held_transcript_bytes(std::string_view path, const TranscriptStat& stat);
std::optional<TranscriptSample> held_transcript_sample(std::string_view path, const TranscriptStat& stat);

/// Whether this thread can sample the transcript without reading it.
bool cold_read_lookup_path(std::string_view path);

}  // namespace zarvick
