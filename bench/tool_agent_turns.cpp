// Agent turns for bench_agents.py: a reason-act agent in a one-node graph on a scripted model
// that asks for one tool call per turn and answers on the last turn. Prints one JSON line
// {"turns", "runs", "us_per_turn"}: process CPU time per model turn, the whole run included
// (the runtime's steps and checkpoints, the agent loop, the gateway, the tool, the result).
//
// Usage: tool_agent_turns TURNS RUNS
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "agents/agent_node.h"
#include "agents/react_agent.h"
#include "async/task.h"
#include "graph/definition.h"
#include "llm/gateway.h"
#include "runtime/graph_runtime.h"

namespace {

using namespace keldrun;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Asks for the lookup tool until the conversation has `turns - 1` answers of it, then answers.
// Stateless, so one model serves every run.
class ScriptedModel final : public llm::LlmProviderAdapter {
 public:
  explicit ScriptedModel(uint32_t turns) : turns_(turns) {}
  llm::LlmProvider provider() const override { return llm::LlmProvider::Mock; }
  async::Task<llm::LlmResult> complete(llm::LlmRequest request) const override {
    size_t turn = 0;
    for (const llm::LlmMessage& m : request.messages) turn += m.role == "assistant";
    llm::LlmResponse r;
    r.model = "scripted";
    r.usage.prompt_tokens = 10;
    r.usage.completion_tokens = 5;
    if (turn + 1 < turns_) {
      r.text = "Looking it up.";
      r.tool_calls = std::vector<llm::LlmToolCall>{
          {"call-" + std::to_string(turn), "lookup",
           json::Value(json::Object{{"query", json::Value("item " + std::to_string(turn))}})}};
    } else {
      r.text = "FINAL: found it";
    }
    return async::ready_task(llm::LlmResult(std::move(r)));
  }
  async::Task<llm::LlmResult> stream(llm::LlmRequest request, const llm::OnDelta&) const override {
    return complete(std::move(request));
  }

 private:
  uint32_t turns_;
};

graph::GraphDefinition one_node_graph() {
  graph::GraphDefinition def;
  def.id = "bench";
  def.version = "1";
  def.name = "bench";
  graph::ChannelDefinition channel;
  channel.type = "json";
  def.channels.emplace("input", channel);
  def.channels.emplace("out", channel);
  graph::NodeDefinition node;
  node.id = "agent";
  node.type = graph::NodeType::Agent;
  def.nodes.push_back(node);
  def.entry_node_id = "agent";
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t turns = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1000;

  auto gateway = std::make_shared<llm::DefaultLlmGateway>();
  gateway->register_adapter(std::make_unique<ScriptedModel>(turns));
  auto tools = std::make_shared<agents::InMemoryToolRegistry>();
  agents::ToolDefinition lookup;
  lookup.name = "lookup";
  lookup.description = "Look an item up.";
  lookup.parameters = json::Value(json::Object{{"type", json::Value("object")}});
  tools->register_tool(lookup, agents::sync_tool([](json::Value args) -> agents::ToolResult {
                         return json::Value(json::Object{{"found", args["query"]}});
                       }));
  agents::ReActAgent agent("bench", "bench agent", gateway);
  agent.provider = llm::LlmProvider::Mock;
  agent.model = "scripted";
  agent.system_prompt = "You look things up.";
  agent.max_turns = turns;
  auto shared = std::make_shared<const agents::ReActAgent>(std::move(agent).with_tools(tools));
  runtime::SharedNodeHandler handler = agents::agent_node_handler(shared, "out", false, {});
  const graph::GraphDefinition def = one_node_graph();

  auto one_run = [&] {
    runtime::InMemoryNodeRegistry nodes;
    nodes.register_handler("agent", handler);
    runtime::GraphRuntime runtime(def, std::move(nodes), {});
    json::Object input{{"input", json::Value("find the item")}};
    runtime::RunResult r = async::sync_wait(runtime.start("run", std::move(input)));
    if (!r || r->status != graph::GraphStatus::Completed) std::abort();
    std::string_view reasoning = (*r->channels.find("out"))["reasoning"].as_string();
    if (!reasoning.ends_with("final:found it")) std::abort();
  };

  for (int i = 0; i < runs / 10 + 1; ++i) one_run();  // warm up
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double t0 = cpu_seconds();
    for (int i = 0; i < runs; ++i) one_run();
    best = std::min(best, (cpu_seconds() - t0) / runs);
  }
  std::printf("{\"turns\":%u,\"runs\":%d,\"us_per_turn\":%.3f}\n", turns, runs,
              best * 1e6 / turns);
  return 0;
}
