/*
 * Brings the legacy transcripts into the store and skips those whose stamp shows no change.
 * LegacySweep lists the directories and runs a DirectorySweep on each, which compares stamps,
 * reads what changed and writes it through one group shared by all directories. New stamps are
 * noted when the group commits, and only then is the section of stamps saved. A transcript that
 * cannot be read or is unfinished counts as unsettled and loses its stamp, so the next sweep tries
 * it again.
 */
#include <algorithm>

#include "base/cancellation.h"
#include "base/path.h"
#include "base/text.h"
#include "ingest/sweep_write.h"
#include "providers/kit/state_section.h"
#include "providers/kit/write/native_rows.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/legacy.h"
#include "providers/openclaw/sweep.h"
#include "providers/openclaw/writer.h"
#include "transcript/root_entries.h"

namespace zarvick::openclaw {
namespace {

/// {"stamp", "native", "id"} of each transcript that has been read to its end.
constexpr std::string_view LEGACY_STAMPS_SECTION = "openclaw_legacy_stamps";

/// A changed index may concern any transcript of its directory.
Paths transcripts_in_scope(Paths transcripts, std::string_view directory, const PathFilter& filter) {
  // No filter means all transcripts, while a filter without paths leaves none.
  if (!filter) return transcripts;
  const auto index = session_index_path(directory);
  std::erase_if(transcripts, [&](const std::string& path) {
    return std::ranges::none_of(*filter, [&](const std::string& changed) {
      // A changed path may be the transcript itself or a directory above it.
      return path_starts_with(path, changed) || paths_equal(changed, index);
    });
  });
  return transcripts;
}

/// The transcripts of one agent, each written in a savepoint of the sweep's group.
class DirectorySweep {
 public:
  DirectorySweep(SweepContext& context, SweepWriteGroup& group, kit::StateSection& stamps)
      : context_(context), group_(group), stamps_(stamps) {}

  Result<kit::SweepReport> run(std::string_view directory, const Paths& transcripts) {
    const auto agent = parent_path(directory);
    if (!agent) return fail("OpenClaw sessions directory has no agent");
    // Collected before any visit, because a transcript whose session is also in the agent's
    // database is not written.
    in_database_ = TRY(list_agent_sessions(context_.roots, *agent));
    const auto index = TRY(LegacySessionIndex::read(context_.roots, directory));
    for (const auto& path : transcripts) {
      TRY(group_.check_cancelled());
      TRY(visit(path, index.entry_of(path)));
    }
    return report_;
  }

 private:
  Result<void> visit(const std::string& path, const LegacyIndexEntry& entry) {
    const auto key = utf8_lossy(path);
    // The tag is part of the stamp, so changing it makes every stored stamp differ and has the
    // transcripts read again.
    const auto stamp = fmt::format("{}/{}", VERSION_TAG, TRY(legacy_transcript_stamp(path, entry)).stamp);
    if (TRY(skips_unchanged(key, stamp))) return {};
    const auto settled = capture(path, entry, stamp);
    // There are three outcomes: an object for a settled transcript, an empty optional for an
    // unfinished one and an error for a failed one. Only the error is reported, but the last two
    // both count as unsettled. A stamp noted before the commit could outlast rows that were rolled
    // back, and the transcript would then be skipped although it is not stored.
    if (settled && *settled) {
      // The group commits after this directory's sweep has ended: the note holds the stamps, which last until then.
      group_.after_commit([&stamps = stamps_, key, noted = **settled] { stamps.set(key, noted); });
      return {};
    }
    stamps_.forget(key);
    ++report_.unsettled;
    return settled ? Result<void>() : kit::report_failure(context_.store, LABEL, key, settled.error());
  }

  Result<bool> skips_unchanged(const std::string& key, std::string_view stamp) {
    const auto& known = stamps_[key];
    const auto native_id = known["native"].string();
    const auto id = known["id"].string();
    if (known["stamp"].string() != stamp || !native_id || !id) return false;
    // An equal stamp is not enough: the session must also be intact in the store, or else be in
    // the agent's database, in which case this sweep has no rows to look for.
    if (!in_database_.contains(*native_id) && !TRY(is_stored_intact(context_, *id))) return false;
    // A skipped transcript claims its session too, so a second file with the same id is not
    // written over it.
    seen_.emplace(*native_id);
    return true;
  }

  /// Answers the transcript's entry in the stamps; absent when it is unfinished and must be read again.
  Result<std::optional<json::Object>> capture(std::string_view path, const LegacyIndexEntry& entry,
                                              const std::string& stamp) {
    auto session = TRY(read_legacy_transcript(context_.roots, path, entry, stamp));
    json::Object settled{{"stamp", stamp}, {"native", session.native_id}, {"id", session.id}};
    // A file that yields to the database or to an earlier transcript is settled without a write,
    // even when it is partial. Its stamp keeps it from being read again until it changes.
    if (in_database_.contains(session.native_id) || !seen_.insert(session.native_id).second) return settled;
    // Copied now because the next step moves the session away.
    const bool is_unfinished = session.partial;
    TRY(write(std::move(session), path));
    // The records of an unfinished transcript are stored already, but without a stamp, so the next
    // sweep reads the file again.
    return is_unfinished ? std::nullopt : std::optional(std::move(settled));
  }

  Result<void> write(Session session, std::string_view path) {
    const auto id = session.id;
    const bool is_whole = !session.partial;
    report_.rows += TRY(group_.write_unit([&]() -> Result<uint64_t> {
      const uint64_t new_prompts = TRY(write_session_conversation(context_.store, std::move(session), path));
      // Runs in the same unit as the write, so an error from it fails the unit as a whole.
      if (is_whole) TRY(kit::find_sessions_sharing_raw_path(context_.store, SOURCE, path, id));
      return new_prompts;
    }));
    // Reached only when the unit has succeeded.
    if (is_whole) context_.problems.sessions.insert({std::string(SOURCE), id});
    return {};
  }

  SweepContext& context_;
  SweepWriteGroup& group_;
  kit::StateSection& stamps_;
  IdSet in_database_;
  /// Of two transcripts of one session, only the first counts.
  IdSet seen_;
  kit::SweepReport report_;
};

class LegacySweep {
 public:
  explicit LegacySweep(SweepContext& context) : context_(context), stamps_(context.state, LEGACY_STAMPS_SECTION) {}

  Result<SweepStep> run() && {
    const auto directories = TRY(list_legacy_session_dirs(context_.roots));
    // The commit must come before the stamps are pruned and saved, since the notes that set the
    // new stamps run after it.
    TRY(group_.run_and_commit([&] { return visit_all(directories); }));
    // Under a path filter no stamps are pruned. Otherwise those of transcripts that were not
    // listed are dropped.
    if (!context_.path_filter) stamps_.forget_unseen("", listed_);
    stamps_.save_exactly();
    return step_;
  }

 private:
  Result<void> visit_all(const Paths& directories) {
    for (const auto& directory : directories) {
      TRY(group_.check_cancelled());
      TRY(visit(directory));
    }
    return {};
  }

  Result<void> visit(const std::string& directory) {
    auto transcripts = list_session_transcripts(context_.roots, directory);
    if (!transcripts) {
      // The directory could not be listed, so its known transcripts count as listed. Without this,
      // one failed listing would drop their stamps and have them all read again.
      keep_stamps_under(directory);
      return give_up(directory, transcripts.error(), 1);
    }
    // Done before the filter is applied, so that the set holds what exists and not just what is in
    // scope.
    for (const auto& path : *transcripts) listed_.insert(utf8_lossy(path));
    if (root_is_outside(context_.path_filter, directory)) return {};

    const auto in_scope = transcripts_in_scope(std::move(*transcripts), directory, context_.path_filter);
    const auto report = DirectorySweep(context_, group_, stamps_).run(directory, in_scope);
    // The directory's own report is lost with the error, so each transcript in scope counts as
    // unsettled: with 5 in scope, 5 are added, even if some had been written.
    if (!report) return give_up(directory, report.error(), in_scope.size());
    step_.report.rows += report->rows;
    step_.report.unsettled += report->unsettled;
    return {};
  }

  void keep_stamps_under(std::string_view directory) {
    for (const auto& path : stamps_.keys()) {
      if (path_starts_with(path, directory)) listed_.insert(path);
    }
  }

  Result<void> give_up(std::string_view directory, const Error& error, size_t failures) {
    step_.report.unsettled += failures;
    // One failed directory makes the step incomplete, but the sweep goes on to the next unless the
    // report itself fails.
    step_.is_complete = false;
    return kit::report_failure(context_.store, LABEL, utf8_lossy(directory), error);
  }

  SweepContext& context_;
  /// Many small transcripts would otherwise cost a commit each.
  SweepWriteGroup group_{context_.store, FileIsolation::Savepoint};
  kit::StateSection stamps_;
  RowKeys listed_;
  SweepStep step_;
};

}  // namespace

Result<SweepStep> sweep_legacy_sessions(SweepContext& context) { return LegacySweep(context).run(); }

}  // namespace zarvick::openclaw
