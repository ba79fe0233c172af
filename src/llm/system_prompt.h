// Providers that keep the system prompt apart from the conversation get one text: the request's
// system prompt, then the content of every system-role message, blank lines between them.
#pragma once

#include <string>

#include "llm/types.h"

namespace keldrun::llm {

std::string joined_system_prompt(const LlmRequest& request);

}  // namespace keldrun::llm
