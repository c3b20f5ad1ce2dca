/*
 * Keeps, for each thread, one parked open source and the transcripts already read, so that later
 * reads in the same scope can skip the file. The transcript last read is held whole outside the
 * budget; during a sweep, its predecessors move to a map that the budget bounds, whole or as
 * samples. Lookups compare the status taken at reading with the caller's or a fresh one, so a
 * changed file counts as not held. The end of the outermost scope clears it all.
 */
#include "transcript/cold_read.h"

#include <map>
#include <string>

namespace zarvick {
namespace {

constexpr uint64_t RETAINED_BUDGET = 8 << 20;

struct ParkedTranscript {
  std::string path;
  TranscriptSource source;
};

/// A transcript held whole or, when that did not fit, as a sample.
struct HeldTranscript {
  TranscriptStat stat;
  SharedBytes bytes;
  std::optional<TranscriptSample> sample;

  // Relies on a sample being present whenever the bytes are null, which `retain` sees to.
  uint64_t size() const { return bytes ? bytes->size() : sample->head().size() + sample->tail().size(); }
};

class ColdReadState {
 public:
  std::optional<ParkedTranscript> parked;

  const HeldTranscript* find(std::string_view path) const {
    if (current_ && current_path_ == path) return &*current_;
    const auto entry = retained_.find(path);
    return entry == retained_.end() ? nullptr : &entry->second;
  }

  // A path is never both current and retained: its older entry goes first, which also gives its
  // bytes back to the budget. Reading the same path again replaces the current transcript without
  // retaining the old one.
  void hold(std::string_view path, HeldTranscript transcript, bool keep_previous) {
    release(path);
    if (current_ && keep_previous && current_path_ != path) retain(std::move(current_path_), std::move(*current_));
    current_path_ = path;
    current_ = std::move(transcript);
  }

 private:
  bool fits(const HeldTranscript& transcript) const { return retained_bytes_ + transcript.size() <= RETAINED_BUDGET; }

  // With 5 MiB retained, a transcript of 4 MiB would make 9, over the 8 MiB budget, so only its
  // sample is kept. If even that does not fit, the transcript is dropped; entries already retained
  // are not evicted for it.
  void retain(std::string path, HeldTranscript transcript) {
    if (!fits(transcript)) transcript.sample = sample_transcript_bytes(std::exchange(transcript.bytes, nullptr));
    if (!fits(transcript)) return;
    retained_bytes_ += transcript.size();
    retained_.emplace(std::move(path), std::move(transcript));
  }

  void release(std::string_view path) {
    const auto entry = retained_.find(path);
    if (entry == retained_.end()) return;
    retained_bytes_ -= entry->second.size();
    retained_.erase(entry);
  }

  // The transcript last read, which does not count against the budget.
  std::string current_path_;
  std::optional<HeldTranscript> current_;
  std::map<std::string, HeldTranscript, std::less<>> retained_;
  uint64_t retained_bytes_ = 0;
};

thread_local ColdReadState state;
thread_local unsigned scope_depth = 0;
thread_local bool sweep_active = false;

const HeldTranscript* find_held(std::string_view path, const TranscriptStat& stat) {
  const HeldTranscript* held = state.find(path);
  return held && held->stat == stat ? held : nullptr;
}

}  // namespace

// A Hydration scope inside a Sweep scope leaves the sweep active, so earlier transcripts are still
// retained.
ColdReadScope::ColdReadScope(Purpose purpose) : sweep_active_(sweep_active, sweep_active || purpose == Sweep) {
  ++scope_depth;
}

ColdReadScope::~ColdReadScope() {
  if (--scope_depth == 0) state = {};
}

bool cold_read_sweep_is_active() { return sweep_active; }

Result<TranscriptSource> open_shared_transcript(std::string_view path) {
  if (state.parked && state.parked->path == path) {
    // The parked source is used up even when the file turns out to have changed or its status
    // cannot be read; the path is then opened afresh.
    TranscriptSource source = std::exchange(state.parked, std::nullopt)->source.duplicate();
    if (ok(stat_transcript(path)) == source.stat_at_open()) return source;
  }
  return open_transcript(path);
}

void park_shared_transcript(std::string_view path, TranscriptSource source) {
  if (scope_depth > 0) state.parked = ParkedTranscript{std::string(path), std::move(source)};
}

void retain_transcript_bytes(std::string_view path, SharedBytes bytes, const TranscriptStat& stat) {
  // Bytes of another length than the status gives are not what it describes, so they are not held.
  if (scope_depth > 0 && bytes->size() == stat.len) state.hold(path, {stat, std::move(bytes)}, sweep_active);
}

SharedBytes held_transcript_bytes(std::string_view path, const TranscriptStat& stat) {
  const HeldTranscript* held = find_held(path, stat);
  return held ? held->bytes : nullptr;
}

std::optional<TranscriptSample> held_transcript_sample(std::string_view path, const TranscriptStat& stat) {
  const HeldTranscript* held = find_held(path, stat);
  if (!held) return std::nullopt;
  return held->bytes ? TranscriptSample(held->bytes) : held->sample;
}

bool cold_read_lookup_path(std::string_view path) {
  const HeldTranscript* held = state.find(path);
  return held && ok(stat_transcript(path)) == held->stat;
}

}  // namespace zarvick
