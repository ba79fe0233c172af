// A map node over 10,000 elements: one child run per element, all driven together on the
// executor, results collected in element order.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "async/task.h"
#include "graph/definition.h"
#include "runtime/graph_runtime.h"

namespace {

using namespace keldrun;

constexpr size_t kElements = 10'000;

// Returns a definition holding a single node of the given type, which is also the entry node. The
// id doubles as the name, and the version is always "1".
graph::GraphDefinition one_node_graph(std::string id, std::string node, graph::NodeType type) {
  graph::GraphDefinition def;
  def.id = std::move(id);
  def.version = "1";
  def.name = def.id;
  def.entry_node_id = node;
  graph::NodeDefinition n;
  n.id = std::move(node);
  n.type = type;
  def.nodes.push_back(std::move(n));
  return def;
}

// The machine is shared: CPU time of this (single-threaded) process measures the runtime's cost
// without the waits for a core.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double elements_per_second() {
  // The single parent node "m" maps over the "items" channel: per the file's comment, it runs
  // subgraph "each" once per element and collects the outputs into "results". The empty
  // input_mapping is set explicitly, not left unset.
  graph::GraphDefinition parent = one_node_graph("parent", "m", graph::NodeType::Subgraph);
  parent.nodes[0].subgraph_id = "each";
  parent.nodes[0].map_subgraph = graph::MapSubgraph{"items", "results"};
  parent.nodes[0].input_mapping = std::map<std::string, std::string>{};
  runtime::GraphRuntime rt(std::move(parent), runtime::InMemoryNodeRegistry{}, {});
  rt.register_subgraph("each", one_node_graph("each", "work", graph::NodeType::Action));
  // The child's only node reads "n" from its state and writes "square" = n * n.
  rt.registry().register_handler("work", runtime::sync_handler([](graph::GraphState s) {
    uint64_t n = *s.channels.find("n")->get_u64();
    return runtime::NodeOutput::update(json::Object{{"square", json::Value(n * n)}});
  }));
  json::Array items;
  // Each element is an object {"n": i}, which supplies the channel the child handler reads.
  for (size_t i = 0; i < kElements; ++i) items.push_back(json::Value(json::Object{{"n", json::Value(i)}}));
  json::Object input{{"items", json::Value(std::move(items))}};

  // Only the run itself is timed. Building the graph, the registry and the 10,000-element input
  // happens before t0.
  double t0 = cpu_seconds();
  runtime::RunResult r = async::sync_wait(rt.start("bench", std::move(input)));
  double t1 = cpu_seconds();
  const json::Value* results = r ? r->channels.find("results") : nullptr;
  // Checks the result count and the last element only. With 10,000 elements, the last square must
  // be 9,999 * 9,999 = 99,980,001, which also shows that the last result sits at the last index.
  if (results == nullptr || results->size() != kElements ||
      (*results)[kElements - 1]["square"] != json::Value(uint64_t{(kElements - 1) * (kElements - 1)})) {
    std::fprintf(stderr, "map did not produce the expected results\n");
    std::exit(1);
  }
  return static_cast<double>(kElements) / (t1 - t0);
}

}  // namespace

int main() {
  double best = 0;
  // Keeps the highest of three rates, the run least slowed by anything else on the machine.
  for (int i = 0; i < 3; ++i) best = std::max(best, elements_per_second());
  std::printf(
      "{\"task\": \"runtime map node, one child run per element\", \"size\": \"%zu elements\", "
      "\"ours\": \"%.0f elements/s (CPU time)\", \"peer\": \"-\", \"ratio\": \"-\"}\n",
      kElements, best);
  return 0;
}
