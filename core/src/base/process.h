#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zarvick {

struct Command {
  /// The program, looked up in the thread's `PATH` unless it holds a "/", then its arguments. No shell reads them.
  std::vector<std::string> arguments;
  std::optional<std::string> directory;
  /// Changes to the thread's environment; an absent value removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  /// How long it may run. It then runs in a process group of its own, which is killed when the time is up.
  std::optional<std::chrono::milliseconds> timeout;
  /// The bytes kept of each of its outputs. A program that writes more is killed, with its group if it has one.
  size_t output_limit = 64 << 20;
};

struct CommandOutput {
  std::optional<int> exit_code;  ///< Absent when a signal ended the program.
  std::string out;
  std::string err;

  bool succeeded() const { return exit_code == 0; }
};

/// Runs the program to its end with no input. Fails only when it cannot be started or waited for, or when it outlives
/// its timeout or writes more than its output limit.
Result<CommandOutput> run_command(const Command& command);

int process_id();

/// The processors this process may use; at least 1.
unsigned available_processors();

}  // namespace zarvick
