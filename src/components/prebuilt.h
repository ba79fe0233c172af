// The prebuilt micro-agents: small single-purpose agents, each a system prompt, a capability
// tier, optional tools, an approval flag and the channel that receives its result. Fixed data
// compiled into the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "llm/model_policy.h"

namespace keldrun::components {

struct PrebuiltAgent {
  std::string name;
  std::string description;
  llm::ModelTier tier = llm::ModelTier::Fast;
  std::string system_prompt;
  std::vector<std::string> tool_names;
  bool suspend_for_approval = false;
  std::string output_channel;
  bool operator==(const PrebuiltAgent&) const = default;
};

// The sixteen agents in catalogue order, freshly built on every call.
std::vector<PrebuiltAgent> all();
// The same list, as the module lists it.
std::vector<PrebuiltAgent> list_prebuilt();
// The first agent whose name equals `name` exactly (byte-wise, case-sensitive).
std::optional<PrebuiltAgent> prebuilt(std::string_view name);

// {"name","description","tier","systemPrompt","toolNames","suspendForApproval","outputChannel"}
// in that order.
void write(json::Writer& w, const PrebuiltAgent& agent);
std::string to_json(const PrebuiltAgent& agent);
// The whole catalogue as a compact JSON array.
std::string list_prebuilt_json();

}  // namespace keldrun::components
