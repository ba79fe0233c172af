// A scripted gateway that records what the agent sent, and small builders for responses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/react_agent.h"
#include "async/task.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/gateway.h"
#include "../runtime/support.h"

namespace keldrun::agents::testing {

// The JSON helpers of the runtime tests: js("..."), obj("..."), text(value).
using runtime::testing::js;
using runtime::testing::obj;
using runtime::testing::text;

inline llm::LlmResponse reply(std::string text, uint32_t prompt = 0, uint32_t completion = 0) {
  llm::LlmResponse r;
  r.text = std::move(text);
  r.model = "scripted";
  r.usage.prompt_tokens = prompt;
  r.usage.completion_tokens = completion;
  return r;
}

// A response asking for tools natively: {id, name, arguments JSON} each.
struct Call {
  std::string id;
  std::string name;
  std::string arguments = "{}";
};
inline llm::LlmResponse calls(std::vector<Call> wanted, std::string text = "") {
  llm::LlmResponse r = reply(std::move(text));
  r.tool_calls.emplace();
  for (Call& c : wanted) r.tool_calls->push_back({c.id, c.name, js(c.arguments)});
  return r;
}

// Answers from a script (the last entry repeats) and keeps every request it was sent.
class ScriptedGateway : public llm::LlmGateway {
 public:
  explicit ScriptedGateway(std::vector<llm::LlmResult> script) : script_(std::move(script)) {}

  async::Task<llm::LlmResult> complete(llm::LlmRequest request) const override {
    return async::ready_task(next(std::move(request)));
  }
  async::Task<llm::LlmResult> stream(llm::LlmRequest request,
                                     const llm::OnDelta& on_delta) const override {
    ++streamed;
    llm::LlmResult r = next(std::move(request));
    if (r) {
      // Two pieces, so that a sink sees the answer arrive in parts.
      const std::string& t = r->text;
      on_delta(std::string_view(t).substr(0, t.size() / 2));
      on_delta(std::string_view(t).substr(t.size() / 2));
    }
    return async::ready_task(std::move(r));
  }

  mutable std::vector<llm::LlmRequest> requests;
  mutable int streamed = 0;

 private:
  llm::LlmResult next(llm::LlmRequest request) const {
    size_t i = std::min(requests.size(), script_.size() - 1);
    requests.push_back(std::move(request));
    return script_[i];
  }
  std::vector<llm::LlmResult> script_;
};

inline std::shared_ptr<ScriptedGateway> script(std::vector<llm::LlmResult> steps) {
  return std::make_shared<ScriptedGateway>(std::move(steps));
}

inline ReActAgent agent_on(std::shared_ptr<const llm::LlmGateway> gateway) {
  ReActAgent a("tester", "an agent under test", std::move(gateway));
  a.model = "m1";
  a.provider = llm::LlmProvider::Mock;
  return a;
}

// A tool with a schema that answers with `result`.
inline ToolDefinition tool_def(std::string name, bool requires_approval = false,
                               bool includes_input = false) {
  ToolDefinition d;
  d.name = std::move(name);
  d.description = "test tool";
  d.parameters = js(R"({"type":"object"})");
  d.requires_approval = requires_approval;
  d.approval_includes_input = includes_input;
  return d;
}
inline ToolHandler answering(std::string result_json) {
  json::Value result = js(result_json);
  return sync_tool([result](json::Value) -> ToolResult { return result; });
}

inline AgentRunResult run(const ReActAgent& agent, json::Object channels = {},
                          ApprovedSet approved = {}, std::string scope = "run-1") {
  return async::sync_wait(
      agent.run_scoped(json::Value(), std::move(channels), std::move(approved), std::move(scope)));
}

}  // namespace keldrun::agents::testing
