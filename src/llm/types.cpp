/*
 * Builds the gateway's value types and reads content blocks from JSON. Each factory sets the kind
 * and only the fields that kind uses, leaving the rest at their defaults; LlmError's factories all
 * go through its private constructor, and to_string prefixes the payload according to the kind.
 * The JSON readers make two passes over one node: read_tag first reads only the tag field and
 * turns its name into an index, then a per-variant read_record reads the same node again with that
 * variant's fields and writes into the value being built through lambdas. read_content_block calls
 * read_media_source for a media block's source.
 */
#include "llm/types.h"

#include <array>

namespace keldrun::llm {

// Artifact sources take their media type as a plain string, so media_type is always engaged here.
MediaSource MediaSource::artifact(std::string id, std::optional<uint32_t> version,
                                  std::string media_type) {
  MediaSource s;
  s.kind = Kind::Artifact;
  s.artifact_id = std::move(id);
  s.version = version;
  s.media_type = std::move(media_type);
  return s;
}

// Unlike the other two kinds, a URL's media type may stay absent.
MediaSource MediaSource::from_url(std::string url, std::optional<std::string> media_type) {
  MediaSource s;
  s.kind = Kind::Url;
  s.url = std::move(url);
  s.media_type = std::move(media_type);
  return s;
}

MediaSource MediaSource::base64(std::string media_type, std::string data) {
  MediaSource s;
  s.kind = Kind::Base64;
  s.media_type = std::move(media_type);
  s.data = std::move(data);
  return s;
}

ContentBlock ContentBlock::of_text(std::string text) {
  ContentBlock b;
  b.kind = Kind::Text;
  b.text = std::move(text);
  return b;
}

namespace {
// Shared by the three media factories; text stays empty.
ContentBlock media_block(ContentBlock::Kind kind, MediaSource source) {
  ContentBlock b;
  b.kind = kind;
  b.source = std::move(source);
  return b;
}
}  // namespace

ContentBlock ContentBlock::image(MediaSource source) {
  return media_block(Kind::Image, std::move(source));
}
ContentBlock ContentBlock::audio(MediaSource source) {
  return media_block(Kind::Audio, std::move(source));
}
ContentBlock ContentBlock::file(MediaSource source) {
  return media_block(Kind::File, std::move(source));
}

LlmMessage LlmMessage::with_blocks(std::string role, std::vector<ContentBlock> blocks) {
  LlmMessage m;
  m.role = std::move(role);
  // The first flag, not content.empty(), decides the separator, so empty text blocks still count
  // as lines: text "a", an image, text "", text "b" give "a\n\nb".
  bool first = true;
  for (const ContentBlock& b : blocks) {
    if (b.kind != ContentBlock::Kind::Text) continue;
    if (!first) m.content += '\n';
    m.content += b.text;
    first = false;
  }
  // Moved only after the loop, because the loop reads the blocks; moving them first would leave
  // the loop walking a moved-from vector.
  m.blocks = std::move(blocks);
  return m;
}

// NoAdapter keeps no message and holds the provider for to_string; the other factories take the
// constructor's default provider, Mock.
LlmError LlmError::no_adapter(LlmProvider provider) { return {Kind::NoAdapter, {}, provider}; }
LlmError LlmError::provider_error(std::string message) {
  return {Kind::Provider, std::move(message)};
}
LlmError LlmError::pii_blocked(std::string message) {
  return {Kind::PiiBlocked, std::move(message)};
}
LlmError LlmError::schema_mismatch(std::string message) {
  return {Kind::SchemaMismatch, std::move(message)};
}
LlmError LlmError::media_resolution(std::string message) {
  return {Kind::MediaResolution, std::move(message)};
}
LlmError LlmError::secrets_blocked(std::string message) {
  return {Kind::SecretsBlocked, std::move(message)};
}
LlmError LlmError::replay_missing(std::string message) {
  return {Kind::ReplayMissing, std::move(message)};
}

std::string LlmError::to_string() const {
  switch (kind_) {
    case Kind::NoAdapter:
      return "no adapter registered for provider '" + std::string(display_name(provider_)) + "'";
    case Kind::Provider:
      return "provider error: " + message_;
    case Kind::PiiBlocked:
      return "blocked by PII policy: " + message_;
    case Kind::SchemaMismatch:
      return "structured output did not match the schema: " + message_;
    case Kind::MediaResolution:
      return "media resolution failed: " + message_;
    case Kind::SecretsBlocked:
      return "blocked by secrets policy: " + message_;
    case Kind::ReplayMissing:
      return "replay journal has no recorded response for this request: " + message_;
  }
  // Reached only when kind_ holds a value outside the listed enumerators.
  return message_;
}

json::Value usage_to_json(const LlmUsage& usage) {
  json::Object o;
  o.insert_or_assign("promptTokens", json::Value(usage.prompt_tokens));
  o.insert_or_assign("completionTokens", json::Value(usage.completion_tokens));
  // Cache counts are written only when present, so an absent count stays absent while a present
  // zero is written.
  if (usage.cache_read_tokens) {
    o.insert_or_assign("cacheReadTokens", json::Value(*usage.cache_read_tokens));
  }
  if (usage.cache_write_tokens) {
    o.insert_or_assign("cacheWriteTokens", json::Value(*usage.cache_write_tokens));
  }
  return json::Value(std::move(o));
}

namespace {

using json::Field;
using json::Node;
using json::Status;

// The order matters: read_content_block casts a tag's index straight to ContentBlock::Kind, so
// "text", "image", "audio" and "file" must stay at 0 to 3, as in the enum.
constexpr std::array<std::string_view, 4> kBlockTags = {"text", "image", "audio", "file"};
// In read_media_source's switch, indices 0 and 1 select artifact and url; any other index is read
// as base64.
constexpr std::array<std::string_view, 3> kSourceTags = {"artifact", "url", "base64"};

// A nullopt Status means success; on failure the target is left as it was.
Status read_text_into(std::string& target, const Node& n) {
  auto s = json::read_string(n);
  if (!s) return std::move(s.error());
  target = std::move(*s);
  return std::nullopt;
}

// An optional field: JSON null reads as absent.
Status read_optional_text_into(std::optional<std::string>& target, const Node& n) {
  if (n.value().is_null()) {
    target.reset();
    return std::nullopt;
  }
  // Engaged before the read. If reading the string fails, the target stays engaged but empty, and
  // only the returned status reports the error.
  target.emplace();
  return read_text_into(*target, n);
}

// The tag of an internally tagged object: `key` must be present once, with a listed name.
std::expected<size_t, json::Error> read_tag(const Node& node, std::string_view expected,
                                            std::string_view key,
                                            std::span<const std::string_view> names) {
  // Returned only when the record read succeeds, so this initial 0 never comes back as a tag.
  size_t tag = 0;
  Status s = json::read_record(node, expected, {Field{key, true, [&](const Node& n) -> Status {
                                                        auto i = json::read_enum(n, names);
                                                        if (!i) return std::move(i.error());
                                                        tag = *i;
                                                        return std::nullopt;
                                                      }}});
  if (s) return std::unexpected(std::move(*s));
  return tag;
}

// The second pass lists the tag key with this no-op reader, because read_tag has already checked
// it.
Status ignore(const Node&) { return std::nullopt; }

}  // namespace

std::expected<MediaSource, json::Error> read_media_source(const Node& node) {
  auto tag = read_tag(node, "internally tagged enum MediaSource", "kind", kSourceTags);
  if (!tag) return std::unexpected(std::move(tag.error()));
  MediaSource src;
  Status s;
  switch (*tag) {
    case 0: {
      src.kind = MediaSource::Kind::Artifact;
      // Engaged up front because the mediaType reader writes through *src.media_type; this also
      // keeps the field present for Artifact.
      src.media_type.emplace();
      s = json::read_record(
          node, "struct variant MediaSource::Artifact",
          {Field{"kind", false, ignore},
           Field{"artifactId", true, [&](const Node& n) { return read_text_into(src.artifact_id, n); }},
           Field{"version", false,
                 [&](const Node& n) -> Status {
                   // A null version leaves the field absent, as if it were missing.
                   if (n.value().is_null()) return std::nullopt;
                   auto v = json::read_u32(n);
                   if (!v) return std::move(v.error());
                   src.version = *v;
                   return std::nullopt;
                 }},
           Field{"mediaType", true, [&](const Node& n) { return read_text_into(*src.media_type, n); }}});
      break;
    }
    case 1:
      // A null mediaType resets media_type to absent, and a mediaType that is never read leaves it
      // at its empty default.
      src.kind = MediaSource::Kind::Url;
      s = json::read_record(
          node, "struct variant MediaSource::Url",
          {Field{"kind", false, ignore},
           Field{"url", true, [&](const Node& n) { return read_text_into(src.url, n); }},
           Field{"mediaType", false,
                 [&](const Node& n) { return read_optional_text_into(src.media_type, n); }}});
      break;
    default:
      src.kind = MediaSource::Kind::Base64;
      // Engaged for the same reason as in the Artifact case.
      src.media_type.emplace();
      s = json::read_record(
          node, "struct variant MediaSource::Base64",
          {Field{"kind", false, ignore},
           Field{"mediaType", true, [&](const Node& n) { return read_text_into(*src.media_type, n); }},
           Field{"data", true, [&](const Node& n) { return read_text_into(src.data, n); }}});
      break;
  }
  if (s) return std::unexpected(std::move(*s));
  return src;
}

std::expected<ContentBlock, json::Error> read_content_block(const Node& node) {
  auto tag = read_tag(node, "internally tagged enum ContentBlock", "type", kBlockTags);
  if (!tag) return std::unexpected(std::move(tag.error()));
  ContentBlock block;
  Status s;
  if (*tag == 0) {
    block.kind = ContentBlock::Kind::Text;
    s = json::read_record(
        node, "struct variant ContentBlock::Text",
        {Field{"type", false, ignore},
         Field{"text", true, [&](const Node& n) { return read_text_into(block.text, n); }}});
  } else {
    // Relies on kBlockTags following the enum's order: "audio" is index 2, which gives
    // Kind::Audio.
    block.kind = static_cast<ContentBlock::Kind>(*tag);
    s = json::read_record(node, "struct variant ContentBlock",
                          {Field{"type", false, ignore},
                           Field{"source", true, [&](const Node& n) -> Status {
                                   // A media block's source is itself a tagged object, read by
                                   // read_media_source; its error is passed up unchanged.
                                   auto src = read_media_source(n);
                                   if (!src) return std::move(src.error());
                                   block.source = std::move(*src);
                                   return std::nullopt;
                                 }}});
  }
  if (s) return std::unexpected(std::move(*s));
  return block;
}

}  // namespace keldrun::llm
