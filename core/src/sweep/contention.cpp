/*
 * Adds a diagnosis to an error that says the database is busy. A probe first tries to take the
 * write lock; if it succeeds the contention has passed, and if not, lsof and ps are asked which
 * other processes have the file open and whether one is stopped. The size of the write-ahead log
 * is weighed either way, and the findings are joined into one line of context on the error.
 */
#include "sweep/contention.h"

#include <optional>
#include <vector>

#include "base/process.h"
#include "base/text.h"
#include "sql/connection.h"
#include "sweep/wal_checkpoint.h"

namespace zarvick {
namespace {

constexpr int PROBE_BUDGET_MS = 1500;

using Findings = std::vector<std::string>;

/// A process that has the database open.
struct ContentionHolder {
  std::string pid;
  std::string state;

  // `ps` may add flags after the state letter, as in "T+", so only the first letter counts.
  bool is_stopped_or_zombie() const { return state.starts_with('T') || state.starts_with('Z'); }
};

// BEGIN IMMEDIATE takes the write lock without writing a row, so success shows that a writer could
// get in; the rollback gives it back at once.
Result<void> probe_write_capability(std::string_view database_path) {
  auto probe = TRY(sql::Connection::open(database_path, {.access = sql::Access::ReadWrite, .uri = true}));
  (void)probe.set_busy_timeout(PROBE_BUDGET_MS);
  return probe.execute_script("BEGIN IMMEDIATE; ROLLBACK;");
}

std::optional<std::string> output_on_success(std::vector<std::string> arguments) {
  const auto run = run_command({.arguments = std::move(arguments)});
  if (!run || !run->succeeded()) return std::nullopt;
  return utf8_lossy(run->out);
}

// The "=" after each column name drops the heading, so the first word is the state. Nothing is
// answered when no `ps` reports the process, as when it has ended since the listing.
std::optional<ContentionHolder> process_state(const std::string& pid) {
  for (const char* ps : {"ps", "/bin/ps", "/usr/bin/ps"}) {
    const auto output = output_on_success({ps, "-o", "stat=,command=", "-p", pid});
    if (!output) continue;
    const auto words = split_words(*output);
    if (words.size() >= 2) return ContentionHolder{pid, std::string(words.front())};
  }
  return std::nullopt;
}

/// One process id a line.
std::string run_lsof(std::string_view database_path) {
  // An lsof that fails or is not there leads on to the next path; when none succeeds the listing
  // is empty, which later reads as no holder found.
  for (const char* lsof : {"lsof", "/usr/sbin/lsof", "/usr/bin/lsof"}) {
    if (auto output = output_on_success({lsof, "-t", "--", std::string(database_path)})) return std::move(*output);
  }
  return {};
}

std::vector<ContentionHolder> lsof_holders(std::string_view database_path) {
  const std::string own_pid = std::to_string(process_id());
  const std::string listing = run_lsof(database_path);
  std::vector<ContentionHolder> holders;
  for (const auto line : split_lines(listing)) {
    const std::string pid(trim(line));
    if (pid.empty() || pid == own_pid) continue;
    if (auto holder = process_state(pid)) holders.push_back(std::move(*holder));
  }
  return holders;
}

Findings describe_holders(const std::vector<ContentionHolder>& holders) {
  if (holders.empty()) return {"no file-open holder was detected; SQLite does not expose lock ownership"};
  Findings findings;
  for (const auto& holder : holders) {
    if (!holder.is_stopped_or_zombie()) continue;
    findings.push_back(
        fmt::format("pid {0} is {1} with the database open; if it owns the transaction it cannot release it until "
                    "resumed (kill -CONT {0})",
                    holder.pid, holder.state));
  }
  // Holders in other states are only counted, and only when none is stopped or zombie.
  if (!findings.empty()) return findings;
  return {
      fmt::format("{} process(es) have the database open, but none is stopped or zombie; file-open status does not "
                  "prove lock ownership",
                  holders.size())};
}

Findings describe_recovery(uint64_t wal_size) {
  Findings findings{"write capability probe now succeeds; the contention was transient"};
  if (wal_size > LARGE_WAL_SIZE) {
    findings.push_back(
        fmt::format("WAL is {} after write capability recovered; a long-lived reader may still be delaying checkpoints",
                    format_byte_size(wal_size)));
  }
  return findings;
}

Findings describe_blockage(std::string_view database_path, const Error& probe_error, uint64_t wal_size) {
  Findings findings = describe_holders(lsof_holders(database_path));
  // Goes in front, so that the probe's error is read before the holders.
  findings.insert(findings.begin(), fmt::format("write capability probe is still blocked: {}", probe_error));
  if (wal_size > LARGE_WAL_SIZE) {
    findings.push_back(fmt::format("WAL is {} while the write path is failing; checkpoint progress is starved",
                                   format_byte_size(wal_size)));
  }
  return findings;
}

}  // namespace

std::string contention_diagnostics(std::string_view database_path) {
  const auto probe = probe_write_capability(database_path);
  const uint64_t wal_size = wal_size_of(database_path);
  const Findings findings =
      probe ? describe_recovery(wal_size) : describe_blockage(database_path, probe.error(), wal_size);
  return "zarvick contention diagnostic: " + join(findings, "; ");
}

// The error may name a database other than the store, and then that one is probed.
std::string contended_database(const Error& error, std::string_view store_path) {
  return error.source_database_path().value_or(std::string(store_path));
}

// Errors of other kinds pass through untouched, so only a busy one pays for the commands and for
// the probe, which may itself wait for the lock.
Error diagnose_lock_contention(std::string_view store_path, Error error) {
  if (!error.is(ErrorKind::Busy)) return error;
  return error.context(contention_diagnostics(contended_database(error, store_path)));
}

}  // namespace zarvick
