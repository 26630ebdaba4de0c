#include "common/run_end.h"

#include <cstdlib>
#include <vector>

namespace {

// Never freed: the exit steps still read it after static objects go.
std::vector<std::function<void()>>* steps = nullptr;

// Each std::atexit registration runs the newest step not yet run, so the
// steps keep the order and the places their registrations have.
void runNewestStep() {
  if (steps == nullptr || steps->empty()) return;
  const std::function<void()> step = std::move(steps->back());
  steps->pop_back();
  if (step) step();
}

}  // namespace

bool atRunEnd(std::function<void()> step) {
  if (steps == nullptr) steps = new std::vector<std::function<void()>>();
  steps->push_back(std::move(step));
  if (std::atexit(runNewestStep) == 0) return true;
  steps->pop_back();
  return false;
}
