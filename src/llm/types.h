// The provider-neutral vocabulary of the LLM gateway: requests, messages with their content
// blocks, tools, responses, usage and the gateway's error. Plain values that own their text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/record.h"
#include "json/value.h"
#include "llm/provider.h"

namespace keldrun::llm {

// Where the bytes of a media block are.
struct MediaSource {
  enum class Kind : uint8_t { Artifact, Url, Base64 };

  Kind kind = Kind::Url;
  std::string artifact_id;               // Artifact: the object's id in an artifact store
  std::optional<uint32_t> version;       // Artifact
  std::string url;                       // Url: media the provider fetches itself
  std::optional<std::string> media_type; // MIME type; always present for Artifact and Base64
  std::string data;                      // Base64: the encoded bytes

  static MediaSource artifact(std::string id, std::optional<uint32_t> version,
                              std::string media_type);
  static MediaSource from_url(std::string url, std::optional<std::string> media_type = {});
  static MediaSource base64(std::string media_type, std::string data);

  friend bool operator==(const MediaSource&, const MediaSource&) = default;
};

struct ContentBlock {
  enum class Kind : uint8_t { Text, Image, Audio, File };

  Kind kind = Kind::Text;
  std::string text;    // Text
  MediaSource source;  // Image, Audio, File

  static ContentBlock of_text(std::string text);
  static ContentBlock image(MediaSource source);
  static ContentBlock audio(MediaSource source);
  static ContentBlock file(MediaSource source);
  bool is_media() const noexcept { return kind != Kind::Text; }

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

struct LlmToolCall {
  std::string id;
  std::string name;
  json::Value arguments;

  friend bool operator==(const LlmToolCall&, const LlmToolCall&) = default;
};

struct LlmToolDef {
  std::string name;
  std::optional<std::string> description;
  json::Value parameters;  // JSON Schema of the arguments object
};

struct ResponseFormat {
  std::string name;
  json::Value schema;
  bool strict = false;
};

struct LlmMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  std::optional<std::vector<LlmToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> name;
  std::optional<std::vector<ContentBlock>> blocks;

  // A message of `blocks` whose content is the texts of its text blocks, one per line.
  static LlmMessage with_blocks(std::string role, std::vector<ContentBlock> blocks);
};

struct LlmUsage {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  std::optional<uint32_t> cache_read_tokens;
  std::optional<uint32_t> cache_write_tokens;

  friend bool operator==(const LlmUsage&, const LlmUsage&) = default;
};

struct LlmRequest {
  LlmProvider provider = LlmProvider::Mock;
  std::string model;
  std::vector<LlmMessage> messages;
  std::optional<std::string> system;
  std::optional<std::vector<LlmToolDef>> tools;
  std::optional<double> temperature;
  std::optional<uint32_t> max_tokens;
  std::optional<ResponseFormat> response_format;
  // The logical run the request belongs to; never sent to a provider.
  std::optional<std::string> annotation;
};

struct LlmResponse {
  std::string text;
  std::string model;
  std::optional<std::vector<LlmToolCall>> tool_calls;  // never empty when present
  std::optional<std::string> finish_reason;
  std::optional<std::vector<ContentBlock>> blocks;  // media the model produced
  LlmUsage usage;
  LlmProvider provider = LlmProvider::Mock;
};

class LlmError {
 public:
  enum class Kind : uint8_t {
    NoAdapter,
    Provider,
    PiiBlocked,
    SchemaMismatch,
    MediaResolution,
    SecretsBlocked,
    ReplayMissing,
  };

  static LlmError no_adapter(LlmProvider provider);
  static LlmError provider_error(std::string message);
  static LlmError pii_blocked(std::string message);
  static LlmError schema_mismatch(std::string message);
  static LlmError media_resolution(std::string message);
  static LlmError secrets_blocked(std::string message);
  static LlmError replay_missing(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The payload text (empty for NoAdapter).
  const std::string& message() const noexcept { return message_; }
  // NoAdapter's provider.
  LlmProvider provider() const noexcept { return provider_; }
  // The display text, e.g. "provider error: {}".
  std::string to_string() const;

  friend bool operator==(const LlmError&, const LlmError&) = default;

 private:
  LlmError(Kind kind, std::string message, LlmProvider provider = LlmProvider::Mock)
      : kind_(kind), message_(std::move(message)), provider_(provider) {}
  Kind kind_;
  std::string message_;
  LlmProvider provider_;
};

using LlmResult = std::expected<LlmResponse, LlmError>;

// {"promptTokens", "completionTokens", "cacheReadTokens"?, "cacheWriteTokens"?} as a dynamic
// object (so written with sorted keys).
json::Value usage_to_json(const LlmUsage& usage);

// Reading blocks from JSON: {"type": "text"|"image"|"audio"|"file", ...} with a "source" of
// {"kind": "artifact"|"url"|"base64", ...}; the reader's messages on failure.
std::expected<ContentBlock, json::Error> read_content_block(const json::Node& node);
std::expected<MediaSource, json::Error> read_media_source(const json::Node& node);

}  // namespace keldrun::llm
