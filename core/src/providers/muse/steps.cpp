/*
 * Walks the events once, gathers assistant events and model steps by run id, and fills in the
 * pairings when a run closes. Events without a run id share one entry.
 */
#include "providers/muse/steps.h"

#include <map>

namespace zarvick::muse {
namespace {

struct OpenRun {
  std::vector<size_t> assistant_events;
  const ModelCompleted* chosen_step = nullptr;
  uint64_t steps_with_usage = 0;

  void add(const ModelCompleted& step) {
    // The first step holds the place until one with usage comes. For steps without, with and with
    // usage, the second is chosen and the count ends at 2.
    if (!chosen_step || (step.usage_json && steps_with_usage == 0)) chosen_step = &step;
    steps_with_usage += step.usage_json.has_value();
  }
};

bool is_assistant_event(const Event& event) {
  if (const auto* reasoning = event.as<ReasoningCommitted>()) return reasoning->text.has_value();
  return event.as<AssistantMessageCommitted>() || event.as<AssistantToolCallsCommitted>();
}

void settle(const OpenRun& run, PairedSteps& paired) {
  for (const size_t position : run.assistant_events) {
    paired.by_event[position] = {.step = run.chosen_step, .carries_usage = position == run.assistant_events.front()};
  }
  // One step's usage finds a carrier if there is an assistant event. Two steps with usage leave 1
  // unattached, or 2 without such an event.
  const bool attached_one = run.steps_with_usage != 0 && !run.assistant_events.empty();
  paired.unattached_usage += run.steps_with_usage - attached_one;
}

}  // namespace

PairedSteps pair_muse_model_steps(std::span<const Event> events) {
  PairedSteps paired{.by_event = std::vector<StepPairing>(events.size())};
  std::map<Text, OpenRun> runs;
  for (size_t position = 0; position < events.size(); ++position) {
    const Event& event = events[position];
    OpenRun& run = runs[event.run_id];
    // Settles and empties the entry before this event is looked at, so that a run id used again
    // starts afresh.
    if (event.as<RunStarted>() || event.as<RunTerminal>()) settle(std::exchange(run, {}), paired);
    if (is_assistant_event(event)) run.assistant_events.push_back(position);
    if (const auto* step = event.as<ModelCompleted>()) run.add(*step);
  }
  for (const auto& [run_id, run] : runs) settle(run, paired);
  return paired;
}

}  // namespace zarvick::muse
