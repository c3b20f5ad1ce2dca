#include "transcript/file_read_plan.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/number.h"
#include "base/text.h"
#include "base/time.h"
#include "transcript/read.h"
#include "transcript/settled.h"

namespace zarvick {
namespace {

constexpr uint64_t SKIP_WINDOW = 256 << 10;

/// The cursor at the start of a generation, the file's first unless there was a `previous` one.
FileCursor begin_generation(const TranscriptStat& stat, const FileGeneration* previous) {
  const uint64_t mtime_ns = stat.metadata.stamp_mtime_ns();
  return {.generation = {.device = stat.metadata.device,
                         .inode = stat.metadata.inode,
                         .started_mtime_ns = mtime_ns,
                         .started_size = stat.len,
                         .observed_at_ns = static_cast<uint64_t>(current_time_ns()),
                         .rewrite_epoch = previous ? saturating_add(previous->rewrite_epoch, 1) : 0},
          .observed_mtime_ns = mtime_ns,
          .prefix_hash = sha256_hex("")};
}

/// The running hash of what the cursor has consumed, if this is still its file and begins with those bytes.
/// What cannot be read counts as rewritten; only a cancellation is an error.
Result<std::optional<Sha256>> verify_prefix(const FileCursor& cursor, OpenedTranscript& file) {
  if (file.stat.len < cursor.offset || cursor.generation.identity_changed(file.stat.metadata)) return std::nullopt;
  auto hash = validate_file_cursor(file.content, cursor.offset);
  if (!hash && hash.error().is(ErrorKind::Cancelled)) return fail(std::move(hash.error()));
  if (!hash || hash->hex_digest() != cursor.prefix_hash) return std::nullopt;
  return *hash;
}

}  // namespace

Result<FileReadPlan> advance_file_cursor(std::string_view path, const json::Value& stored) {
  const std::optional<FileCursor> cursor = file_cursor_from_json(stored);
  const Holding holding = cursor && cursor->offset != 0 ? Holding::Stream : Holding::RetainIfSmall;
  OpenedTranscript file = TRY(open_transcript_content(path, holding));
  const bool settled = file_settled_for(path, file.stat.metadata);
  const uint64_t mtime_ns = file.stat.metadata.stamp_mtime_ns();

  std::optional<Sha256> resumed;
  if (cursor && mtime_ns >= cursor->observed_mtime_ns) resumed = TRY(verify_prefix(*cursor, file));

  FileReadPlan plan(path, LineReader(std::move(file.content), resumed ? cursor->offset : 0));
  plan.at_open_ = file.stat;
  plan.settled_at_open_ = settled;
  plan.start_ = resumed ? FileCursor{cursor->offset, cursor->generation, mtime_ns, cursor->prefix_hash}
                        : begin_generation(file.stat, cursor ? &cursor->generation : nullptr);
  plan.consumed_ = resumed.value_or(Sha256());
  return plan;
}

Result<TextView> FileReadPlan::read_complete_line() {
  TRY(check_sweep_cancelled());
  const TranscriptLine line = TRY(lines_.next());
  if (!line.is_terminated()) return std::nullopt;
  if (line.is_oversized()) {
    TRY(consume_skipped(line));
    return std::string_view();
  }
  consumed_.update(line.text);
  if (is_valid_utf8(line.text)) return line.text;
  repaired_line_ = utf8_lossy(line.text);
  return repaired_line_;
}

/// The cursor's hash covers every byte before it, so the bytes of a line passed over are hashed a window at a time.
Result<void> FileReadPlan::consume_skipped(const TranscriptLine& line) {
  report_skipped_line(path_, line.offset);
  TranscriptContent content = lines_.content().duplicate();
  for (uint64_t hashed = 0; hashed < line.length;) {
    TRY(check_sweep_cancelled());
    const auto window = TRY(content.read(line.offset + hashed, std::min<uint64_t>(line.length - hashed, SKIP_WINDOW)));
    if (window.empty()) return fail("{} shrank while it was read", utf8_lossy(path_));
    consumed_.update(window);
    hashed += window.size();
  }
  return {};
}

Result<FileCursor> FileReadPlan::probe_file_cursor(uint64_t offset, bool force_check) {
  if (restart_) return *restart_;
  const TranscriptStat now = TRY(stat_transcript(path_));
  if (!TRY(start_still_holds(now, force_check))) return restart_.emplace(begin_generation(now, &start_.generation));
  return FileCursor{offset, start_.generation, now.metadata.stamp_mtime_ns(), consumed_.hex_digest()};
}

Result<bool> FileReadPlan::start_still_holds(const TranscriptStat& now, bool force_check) const {
  if (start_.generation.identity_changed(now.metadata)) return false;
  const bool looks_untouched = now.len == at_open_.len && now.metadata.mtime_ns == at_open_.metadata.mtime_ns;
  if (start_.offset == 0 || (looks_untouched && !force_check)) return true;
  auto file = open_transcript_content(path_, Holding::Stream);
  return file && TRY(verify_prefix(start_, *file));
}

std::optional<FileCursor> FileReadPlan::walker_file_stamp() const {
  if (!settled_at_open_ || restart_ || offset() != at_open_.len) return std::nullopt;
  return FileCursor{offset(), start_.generation, start_.observed_mtime_ns, consumed_.hex_digest(),
                    FileSettled{at_open_.metadata.ctime_ns, offset(), current_time_ms()}};
}

}  // namespace zarvick
