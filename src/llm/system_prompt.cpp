/*
 * Joins the request's system prompt and every system-role message's content, in that order, into
 * one string.
 */
#include "llm/system_prompt.h"

namespace keldrun::llm {

std::string joined_system_prompt(const LlmRequest& request) {
  std::string system;
  auto add = [&](const std::string& text) {
    if (!system.empty()) system += "\n\n";
    system += text;
  };
  // An empty request prompt is skipped; empty system messages are not.
  if (request.system && !request.system->empty()) add(*request.system);
  for (const LlmMessage& m : request.messages) {
    if (m.role == "system") add(m.content);
  }
  return system;
}

}  // namespace keldrun::llm
