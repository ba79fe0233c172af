// Node steps per second of the graph runtime on a loop of a trivial synchronous handler, with a
// small state and with a 10 MB value in a channel that no node changes. Every step copies the
// state (to the handler, into its checkpoint); if copies copied values, the second loop would be
// orders of magnitude slower.
#include <sys/resource.h>

#include <time.h>

#include <cstdio>
#include <string>

#include "async/task.h"
#include "graph/definition.h"
#include "loop_graph.h"
#include "runtime/graph_runtime.h"

namespace {

using namespace keldrun;

constexpr uint32_t kSteps = 100'000;

// The machine is shared: CPU time of this (single-threaded) process, kernel time included,
// measures the runtime's cost without the waits for a core.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Run {
  double steps_per_second;
  uint64_t steps;
};

Run run_loop(json::Object input) {
  runtime::Conditions conditions;
  conditions["more"] = [](const graph::GraphState& s) {
    return *s.channels.find("i")->get_u64() < kSteps;
  };
  runtime::GraphRuntime rt(bench::loop_graph(kSteps), runtime::InMemoryNodeRegistry{}, std::move(conditions));
  rt.registry().register_handler("a", runtime::sync_handler([](graph::GraphState s) {
    uint64_t i = *s.channels.find("i")->get_u64();
    return runtime::NodeOutput::update(json::Object{{"i", json::Value(i + 1)}});
  }));
  input.insert_or_assign("i", json::Value(0));
  double t0 = cpu_seconds();
  runtime::RunResult r = async::sync_wait(rt.start("bench", std::move(input)));
  double t1 = cpu_seconds();
  if (!r || r->status != graph::GraphStatus::Completed || r->version != kSteps) {
    std::fprintf(stderr, "loop did not complete as expected\n");
    std::exit(1);
  }
  return Run{kSteps / (t1 - t0), r->version};
}

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;  // kilobytes on Linux
}

Run best_of_three(const json::Object& input) {
  Run best{0, 0};
  for (int i = 0; i < 3; ++i) {
    Run r = run_loop(input);
    if (r.steps_per_second > best.steps_per_second) best = r;
  }
  return best;
}

}  // namespace

int main() {
  // The 10 MB loops run first so that the peak memory figure is theirs.
  json::Object big{{"blob", json::Value(std::string(10 * 1024 * 1024, 'x'))}};
  Run with_big = best_of_three(big);
  long big_peak = peak_rss_mb();
  Run small = best_of_three({});

  std::printf(
      "{\"task\": \"runtime loop, trivial sync handler\", \"size\": \"%u steps\", "
      "\"ours\": \"%.0f steps/s (CPU time)\", \"peer\": \"-\", \"ratio\": \"-\"}\n",
      kSteps, small.steps_per_second);
  std::printf(
      "{\"task\": \"runtime loop, 10 MB value in an unchanged channel\", \"size\": \"%u steps\", "
      "\"ours\": \"%.0f steps/s (CPU time), peak RSS %ld MB\", \"peer\": \"small state: %.0f steps/s\", "
      "\"ratio\": \"%.2f\"}\n",
      kSteps, with_big.steps_per_second, big_peak, small.steps_per_second,
      small.steps_per_second / with_big.steps_per_second);
  return 0;
}
