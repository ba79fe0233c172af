/*
 * Rebuilds a streamed messages-API answer from its events, one JSON payload at a time. push_event
 * sends content-block events into blocks_, growing blocks_ and partial_json_ together through
 * ensure_block. It sends message-level events into stop_reason_, usage_ and error_, with usage
 * going through merge_usage. Text deltas are stored and also returned, so the caller can forward
 * them as they arrive. Tool input arrives as raw JSON fragments that are parsed only when finish()
 * moves everything out into one AnthropicRawResponse.
 */
#include "llm/anthropic_stream.h"

#include "json/reader.h"
#include "llm/answer_reading.h"
#include "llm/openai_stream.h"

namespace keldrun::llm {

using json::Object;
using json::Value;

// Both vectors grow to the same size, so partial_json_[i] exists for every block i; an index of 2
// on an empty accumulator makes both size 3. The kMaxStreamSlots cap keeps an index taken from the
// payload from sizing the vectors.
bool AnthropicStreamAccumulator::ensure_block(size_t index) {
  if (index >= kMaxStreamSlots) return false;
  if (index >= blocks_.size()) {
    blocks_.resize(index + 1);
    partial_json_.resize(index + 1);
  }
  return true;
}

void AnthropicStreamAccumulator::merge_usage(const Value& usage) {
  // A usage with a member of the wrong type is dropped whole, like an undecodable event.
  if (!usage.is_object()) return;
  // All four members are read before any is stored, so a rejected usage changes nothing. A member
  // that is absent keeps its earlier count: a message_delta holding only output_tokens leaves the
  // input count from message_start in place.
  std::optional<uint32_t> input, output, cache_read, cache_creation;
  if (!answer::optional_u32(usage, "input_tokens", input) ||
      !answer::optional_u32(usage, "output_tokens", output) ||
      !answer::optional_u32(usage, "cache_read_input_tokens", cache_read) ||
      !answer::optional_u32(usage, "cache_creation_input_tokens", cache_creation)) {
    return;
  }
  if (input) usage_.input_tokens = *input;
  if (output) usage_.output_tokens = *output;
  if (cache_read) usage_.cache_read_input_tokens = *cache_read;
  if (cache_creation) usage_.cache_creation_input_tokens = *cache_creation;
}

std::optional<std::string> AnthropicStreamAccumulator::push_event(std::string_view payload) {
  auto parsed = json::parse(payload);
  if (!parsed) return std::nullopt;
  const Value& event = *parsed;
  const std::string_view type = event["type"].as_string();
  if (type == "content_block_start" || type == "content_block_delta") {
    auto index = event["index"].get_u64();
    if (!index || !ensure_block(static_cast<size_t>(*index))) return std::nullopt;
    // The reference stays valid for the rest of this call because blocks_ is not resized again
    // here.
    AnthropicContentBlock& block = blocks_[*index];
    if (type == "content_block_start") {
      const Value* start = event.find("content_block");
      // A start without a textual type is undecodable and leaves the block as it was.
      if (start != nullptr && (*start)["type"].is_string()) {
        block.type = std::string((*start)["type"].as_string());
        // Cleared so that a repeated start for the same index does not keep the previous start's
        // id or name.
        block.id.reset();
        block.name.reset();
        if (auto id = (*start)["id"].get_string()) block.id = std::string(*id);
        if (auto name = (*start)["name"].get_string()) block.name = std::string(*name);
      }
      return std::nullopt;
    }
    const Value* delta = event.find("delta");
    if (delta == nullptr) return std::nullopt;
    const std::string_view delta_type = (*delta)["type"].as_string();
    if (delta_type == "input_json_delta") {
      // Fragments are appended unparsed, since a piece need not be valid JSON on its own; finish()
      // parses the joined text.
      if (auto piece = (*delta)["partial_json"].get_string()) partial_json_[*index] += *piece;
    } else if (delta_type == "text_delta") {
      // Text is handed out only where the answer keeps it: in a text block, or in a block whose
      // start never arrived readable, which the text makes a text block.
      if (auto text = (*delta)["text"].get_string()) {
        if (block.type.empty()) block.type = "text";
        // A text delta aimed at a tool_use or other non-text block is neither stored nor handed
        // out.
        if (block.type != "text") return std::nullopt;
        if (!block.text) block.text.emplace();
        *block.text += *text;
        return std::string(*text);
      }
    }
    return std::nullopt;
  }
  if (type == "message_start") {
    const Value& usage = event["message"]["usage"];
    if (!usage.is_null()) merge_usage(usage);
  } else if (type == "message_delta") {
    if (auto reason = event["delta"]["stop_reason"].get_string()) {
      stop_reason_ = std::string(*reason);
    }
    if (const Value* usage = event.find("usage")) merge_usage(*usage);
  } else if (type == "error") {
    const Value& e = event["error"];
    std::string text(e["type"].as_string());
    if (auto message = e["message"].get_string()) {
      if (!text.empty()) text += ": ";
      text += *message;
    }
    // With type "t" and message "m" the text is "t: m"; with only a message it is just "m"; with
    // neither it falls back to "error event".
    error_ = text.empty() ? std::string("error event") : std::move(text);
  }
  return std::nullopt;
}

AnthropicRawResponse AnthropicStreamAccumulator::finish() && {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].type != "tool_use") continue;
    // Pieces {"a": and 1} join to {"a":1}; no pieces at all, or a join that fails to parse, give
    // an empty object.
    auto input = partial_json_[i].empty() ? std::expected<Value, json::Error>(Value(Object{}))
                                          : json::parse(partial_json_[i]);
    blocks_[i].input = input ? std::move(*input) : Value(Object{});
  }
  return AnthropicRawResponse{std::move(blocks_), std::move(stop_reason_), usage_};
}

}  // namespace keldrun::llm
