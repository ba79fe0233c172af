/*
 * Rebuilds one chat-completions answer from the payloads of a streamed one. push_event is called
 * once per payload in arrival order; it grows the text, the tool-call slots, the finish reason and
 * the last well-formed usage object, and returns each non-empty text delta so it can be shown at
 * once. finish, callable only on an rvalue, moves that state into the non-streamed answer shape.
 * read_chat_usage serves both to check a usage member here and to read its token counts into
 * LlmUsage.
 */
#include "llm/openai_stream.h"

#include "json/reader.h"
#include "llm/answer_reading.h"
#include "text/whitespace.h"

namespace keldrun::llm {

using json::Array;
using json::Object;
using json::Value;

bool read_chat_usage(const Value& v, LlmUsage& usage) {
  // When answer::absent holds, the call succeeds and `usage` is left as the caller made it.
  if (answer::absent(v)) return true;
  if (!v.is_object()) return false;
  std::optional<uint32_t> prompt;
  std::optional<uint32_t> completion;
  if (!answer::optional_u32(v, "prompt_tokens", prompt) ||
      !answer::optional_u32(v, "completion_tokens", completion)) {
    return false;
  }
  // Both counts are written only after both have read well, so a bad completion_tokens leaves
  // `usage` untouched; a count that is not given becomes 0.
  usage.prompt_tokens = prompt.value_or(0);
  usage.completion_tokens = completion.value_or(0);
  const Value& details = v["prompt_tokens_details"];
  if (answer::absent(details)) return true;
  if (!details.is_object()) return false;
  // cached_tokens is read straight into the field rather than through a local.
  return answer::optional_u32(details, "cached_tokens", usage.cache_read_tokens);
}

std::optional<std::string> OpenAiStreamAccumulator::push_event(std::string_view payload) {
  // The marker still ends the stream when it has white space around it.
  if (text::trim(payload) == "[DONE]") return std::nullopt;
  auto parsed = json::parse(payload);
  if (!parsed) return std::nullopt;
  const Value& event = *parsed;
  // A malformed usage is dropped on its own, like an undecodable event: kept, it would make the
  // folded answer unreadable and lose text that was already handed out.
  if (const Value* usage = event.find("usage"); usage != nullptr && !usage->is_null()) {
    // The usage is checked against a scratch LlmUsage, but the raw JSON is what is kept; a later
    // valid usage replaces an earlier one.
    if (LlmUsage read; read_chat_usage(*usage, read)) usage_ = *usage;
  }
  const Value& choices = event["choices"];
  if (!choices.is_array() || choices.size() == 0) return std::nullopt;
  const Value& choice = choices[0];
  // This is read before the delta check, so a last event carrying only finish_reason and usage is
  // still recorded; each string reason overwrites the one before.
  if (auto reason = choice["finish_reason"].get_string()) finish_reason_ = std::string(*reason);
  const Value* delta = choice.find("delta");
  if (delta == nullptr) return std::nullopt;
  const Value& calls = (*delta)["tool_calls"];
  if (calls.is_array()) {
    for (const Value& entry : calls.as_array()) {
      size_t slot = 0;
      // An entry without an unsigned index goes to slot 0, and an index of 1024 or more skips the
      // entry whole. A first entry with index 2 grows the vector to three slots, with slots 0 and
      // 1 empty.
      if (auto index = entry["index"].get_u64()) {
        if (*index >= kMaxStreamSlots) continue;
        slot = static_cast<size_t>(*index);
      }
      if (slot >= tool_calls_.size()) tool_calls_.resize(slot + 1);
      PartialCall& call = tool_calls_[slot];
      // Id and name are replaced whole by each non-empty value, while arguments arrive in
      // fragments and are joined: "{\"q\"" then ":1}" give "{\"q\":1}".
      if (auto id = entry["id"].get_string(); id && !id->empty()) call.id = std::string(*id);
      const Value& function = entry["function"];
      if (auto name = function["name"].get_string(); name && !name->empty()) {
        call.name = std::string(*name);
      }
      if (auto arguments = function["arguments"].get_string()) call.arguments += *arguments;
    }
  }
  auto content = (*delta)["content"].get_string();
  // Tool-call deltas are already stored by now, so an event with calls and no text still counts;
  // only non-empty text reaches text_ and the caller.
  if (!content || content->empty()) return std::nullopt;
  text_ += *content;
  return std::string(*content);
}

Value OpenAiStreamAccumulator::finish() && {
  Object message{{"content", std::move(text_)}};
  Array calls;
  for (PartialCall& c : tool_calls_) {
    // Slots that got only arguments, or nothing because a higher index came first, are dropped
    // here.
    if (c.id.empty() && c.name.empty()) continue;
    calls.emplace_back(Object{{"id", std::move(c.id)},
                              {"type", "function"},
                              {"function", Object{{"name", std::move(c.name)},
                                                  {"arguments", std::move(c.arguments)}}}});
  }
  if (!calls.empty()) message.insert_or_assign("tool_calls", Value(std::move(calls)));
  // When no event carried a string finish reason, the answer holds JSON null.
  Value reason = finish_reason_ ? Value(*finish_reason_) : Value();
  Object answer{
      {"choices", Array{Value(Object{{"message", Value(std::move(message))},
                                     {"finish_reason", std::move(reason)}})}}};
  if (usage_) answer.insert_or_assign("usage", std::move(*usage_));
  return Value(std::move(answer));
}

}  // namespace keldrun::llm
