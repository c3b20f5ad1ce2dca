/*
 * Runs a scripted adapter through session hydration against a temporary store, checking hook
 * order, diagnostics, cancellation and hook snapshots. The adapter's hooks append words to the
 * shared steps string, which the fixture clears before a test, so that string shows which hooks
 * ran and in what order. The fixture seeds one session whose observation points at /a/s, and later
 * reads through its own connection what hydration committed. The last test needs no store and
 * looks only at merged acquisition reports.
 */
#include "hydrate/hydrate.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "base/sweep_control.h"
#include "hydrate/diagnostics.h"
#include "hydrate/transcript_evidence.h"
#include "observations/observation.h"
#include "store/open.h"
#include "support/result.h"

namespace zarvick {
namespace {

/// The steps that the adapter has gone through.
std::string steps;

/// Uses every hook of the contract.
class ScriptedAdapter final : public HydrateAdapter {
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override {
    if (target.hook_snapshot) return hook_snapshot_evidence(target);
    return CatalogEvidence{.source_stamp = "stamp",
                           .related_incomplete = "cut short",
                           .moved_locator = "/moved",
                           .diagnostics = {{"CAPTURED"}}};
  }
  // Its code differs from the captured and written ones, so a result shows whether diagnostics
  // were repeated from the checkpoint or made anew.
  Result<HydrationDiagnostics> recompute_diagnostics(const HydrationTarget&) override {
    return HydrationDiagnostics{{"RECOMPUTED"}};
  }
  // The word tells whether the store was already in a transaction, so "prepare" in the expected
  // steps proves that this hook ran before one was opened.
  Result<void> prepare_write(const HydrationTarget& target, CatalogEvidence&) override {
    steps += target.store.in_transaction() ? "locked " : "prepare ";
    return {};
  }
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override {
    steps += "write ";
    TRY(context.store.execute("UPDATE sessions SET title = 'written'"));
    // Echoing the hint lets the snapshot test read back how many records the evidence counted.
    return AdapterOutput{.report = {.records_parsed = context.evidence.records_hint}, .diagnostics = {{"WRITTEN"}}};
  }
  Result<void> after_commit(std::string_view) override {
    steps += "after";
    return {};
  }
};

constexpr SourceDescriptor SCRIPTED{.source = "scripted", .hydrate = make_hydrate_adapter<ScriptedAdapter>};
constexpr const SourceDescriptor* SOURCES[] = {&SCRIPTED};

// A space follows the last code too, so expected lists end in one.
std::string codes(const HydrationDiagnostics& diagnostics) {
  std::string list;
  for (const HydrationDiagnostic& diagnostic : diagnostics) list += diagnostic.code + ' ';
  return list;
}

class Hydrate : public testing::Test {
 protected:
  Hydrate() {
    steps.clear();
    must(store.execute("INSERT INTO sessions(source, session_id) VALUES('scripted', 's')"));
    must(upsert_session_observation(store, {.key = builtin_observation_key({"scripted", "s"}), .raw_locator = "/a/s"}));
  }
  Result<HydrationResult> hydrate(const HookSnapshot* snapshot = nullptr) {
    return hydrate_session_locked(SOURCES, path, {"scripted", "s"}, {}, snapshot);
  }

  // The order matters: the path needs the directory, the connection needs the path, and
  // destruction in reverse drops the connection before the directory.
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = join_path(directory.path(), "store.db");
  sql::Connection store = must(open_store(path));
};

// The second run finds the stamp unchanged and repeats the first list without writing. The broken
// JSON then makes the third run call recompute_diagnostics, whose code takes place 1, where
// WRITTEN stood; steps still shows a single pass.
TEST_F(Hydrate, RunsTheStepsInOrderAndRepeatsTheirDiagnosticsWhileUnchanged) {
  const std::string written = "HYDRATION_METRICS WRITTEN CAPTURED HYDRATION_BOUNDED_RELATIONSHIPS ";
  EXPECT_EQ(codes(must(hydrate()).diagnostics), written);
  EXPECT_EQ(must(store.one<std::string>("SELECT raw_locator FROM session_presences")), "/moved");
  EXPECT_EQ(codes(must(hydrate()).diagnostics), written);

  must(store.execute("UPDATE session_hydration_checkpoints SET source_diagnostics_json = '['"));
  EXPECT_EQ(must(hydrate()).diagnostics.at(1).code, "RECOMPUTED");
  EXPECT_EQ(steps, "prepare write after");
}

TEST_F(Hydrate, ACancellationAfterTheWriteRollsItBack) {
  // The hook turns true only once the adapter has changed the title, so the cancellation arrives
  // with uncommitted work to undo.
  const SweepControlScope control({.cancel_hook = [] { return steps.contains("write"); }});
  EXPECT_EQ(error_of(hydrate()), "local capture cancelled");
  EXPECT_FALSE(must(store.has_row("SELECT 1 FROM sessions WHERE title = 'written' OR parser_version = 20")));
}

TEST_F(Hydrate, AHookSnapshotStandsInForItsOwnFileOnly) {
  // The path is spelled differently from /a/s but names the same file. Of the text's five lines,
  // one is empty and one is an unclosed brace, which leaves {}, [] and 1 as valid JSON.
  HookSnapshot snapshot{.transcript_path = "/a/./s", .stamp = "hooked", .text = "{}\r\n\n{\n[]\n1"};
  const HydrationResult result = must(hydrate(&snapshot));
  EXPECT_EQ(result.indexed_through.source_stamp, "hooked");
  EXPECT_EQ(result.diagnostics.at(0).records_parsed, 3u);

  snapshot.transcript_path = "/a/other";
  EXPECT_EQ(error_of(hydrate(&snapshot)),
            "SESSION_SOURCE_MISMATCH: Claude hook snapshot does not match the catalog locator");
}

TEST(ReportDiagnostics, NameEverythingThatAnyMergedReportMet) {
  AcquisitionReport report{.in_progress_messages = {"b"}, .oversized_records = 1, .source_rotated = true};
  // Counts add up, 1 + 2 = 3, and a flag set in either report stays set.
  merge_acquisition_report(report, {.in_progress_messages = {"a"},
                                    .oversized_records = 2,
                                    .in_progress_overflow = true,
                                    .rewritten_during_read = true});
  const HydrationDiagnostics diagnostics = build_report_diagnostics(report, 0);
  EXPECT_EQ(codes(diagnostics),
            "HYDRATION_SOURCE_ROTATED HYDRATION_SOURCE_REWRITTEN HYDRATION_IN_PROGRESS_MESSAGES "
            "HYDRATION_OVERSIZED_RECORDS HYDRATION_IN_PROGRESS_OVERFLOW ");
  // Messages keep the order of merging and are not sorted.
  EXPECT_TRUE(diagnostics.at(2).message.ends_with(": b, a"));
  EXPECT_TRUE(diagnostics.at(3).message.starts_with("3 record(s) passed the 16777216 byte"));
}

}  // namespace
}  // namespace zarvick
