/*
 * Checks the LLM value types against their JSON forms and display texts. Usage is written with
 * sorted keys. A message built from blocks derives its plain text from them. Each error kind
 * renders a fixed prefix before its detail. Content blocks are read through block_from, which runs
 * read_content_block over a whole text via json::read_text, so both the value read and the
 * reader's exact error wording can be compared.
 */
#include "llm/types.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"

namespace keldrun::llm {
namespace {

std::expected<ContentBlock, json::Error> block_from(std::string_view text) {
  return json::read_text<ContentBlock>(text, read_content_block);
}

TEST(LlmTypes, UsageJsonHasSortedKeysAndOnlyPresentCacheCounts) {
  // A cache count is written only when present: nullopt omits its key, while 0 in the next case is
  // written.
  EXPECT_EQ(json::to_string(usage_to_json({12, 3, std::nullopt, std::nullopt})),
            R"({"completionTokens":3,"promptTokens":12})");
  EXPECT_EQ(json::to_string(usage_to_json({12, 3, 0, std::nullopt})),
            R"({"cacheReadTokens":0,"completionTokens":3,"promptTokens":12})");
  EXPECT_EQ(json::to_string(usage_to_json({1, 2, 3, 4})),
            R"({"cacheReadTokens":3,"cacheWriteTokens":4,"completionTokens":2,"promptTokens":1})");
}

TEST(LlmTypes, WithBlocksJoinsTheTextBlocks) {
  LlmMessage m = LlmMessage::with_blocks(
      "user", {ContentBlock::of_text("a"), ContentBlock::image(MediaSource::from_url("u")),
               ContentBlock::of_text("b")});
  EXPECT_EQ(m.role, "user");
  // Text blocks join with a newline and the image adds nothing to content, yet all three blocks
  // are kept.
  EXPECT_EQ(m.content, "a\nb");
  ASSERT_TRUE(m.blocks);
  EXPECT_EQ(m.blocks->size(), 3u);
  // with_blocks leaves every tool field and the name unset.
  EXPECT_FALSE(m.tool_calls || m.tool_call_id || m.name);
  // With no text blocks at all, content is the empty string.
  EXPECT_EQ(LlmMessage::with_blocks("user", {ContentBlock::image(MediaSource::from_url("u"))}).content,
            "");
}

TEST(LlmTypes, ErrorDisplayTexts) {
  // The provider appears in quotes by its display name, not the enumerator's spelling.
  EXPECT_EQ(LlmError::no_adapter(LlmProvider::LmStudio).to_string(),
            "no adapter registered for provider 'Lmstudio'");
  EXPECT_EQ(LlmError::provider_error("x").to_string(), "provider error: x");
  EXPECT_EQ(LlmError::pii_blocked("x").to_string(), "blocked by PII policy: x");
  EXPECT_EQ(LlmError::schema_mismatch("x").to_string(),
            "structured output did not match the schema: x");
  EXPECT_EQ(LlmError::media_resolution("x").to_string(), "media resolution failed: x");
  EXPECT_EQ(LlmError::secrets_blocked("x").to_string(), "blocked by secrets policy: x");
  EXPECT_EQ(LlmError::replay_missing("x").to_string(),
            "replay journal has no recorded response for this request: x");
}

TEST(LlmTypes, ReadsContentBlocks) {
  // An unknown field such as extra is skipped, not rejected.
  auto text = block_from(R"({"type":"text","text":"hi","extra":1})");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, ContentBlock::of_text("hi"));

  // Key order does not matter here: type comes after source.
  auto image = block_from(
      R"({"source":{"data":"QUJD","kind":"base64","mediaType":"image/png"},"type":"image"})");
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(*image, ContentBlock::image(MediaSource::base64("image/png", "QUJD")));

  auto url = block_from(R"({"type":"audio","source":{"kind":"url","url":"http://x/a.wav"}})");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(*url, ContentBlock::audio(MediaSource::from_url("http://x/a.wav")));

  // A null version reads the same as an absent one.
  auto artifact = block_from(
      R"({"type":"file","source":{"kind":"artifact","artifactId":"a1","mediaType":"application/pdf","version":null}})");
  ASSERT_TRUE(artifact) << artifact.error().message;
  EXPECT_EQ(*artifact,
            ContentBlock::file(MediaSource::artifact("a1", std::nullopt, "application/pdf")));

  auto versioned = block_from(
      R"({"type":"file","source":{"kind":"artifact","artifactId":"a1","mediaType":"t/s","version":7}})");
  ASSERT_TRUE(versioned);
  EXPECT_EQ(versioned->source.version, 7u);
}

TEST(LlmTypes, ContentBlockErrorsUseTheReadersWording) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Positions point at the last character read when the error was found. In
  // {"type":"text","type":"text","text":"a"} the second "type" key spans columns 16 to 21, so the
  // duplicate is reported at 21. A missing field is reported at the brace closing its object:
  // column 13 ends {"text":"hi"}, and column 53 is the inner brace of the base64 source.
  const Case cases[] = {
      {R"({"text":"hi"})", "missing field `type` at line 1 column 13"},
      {R"({"type":"video"})",
       "unknown variant `video`, expected one of `text`, `image`, `audio`, `file` at line 1 "
       "column 15"},
      {R"({"type":"text"})", "missing field `text` at line 1 column 15"},
      {R"({"type":"text","type":"text","text":"a"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"image","source":{"kind":"base64","data":"x"}})",
       "missing field `mediaType` at line 1 column 53"},
      {R"({"type":"image","source":{"kind":"ftp"}})",
       "unknown variant `ftp`, expected one of `artifact`, `url`, `base64` at line 1 column 38"},
      {R"({"type":"image","source":{"kind":"url","url":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 46"},
      {R"({"type":"image","source":{"kind":"artifact","mediaType":"t/s"}})",
       "missing field `artifactId` at line 1 column 62"},
  };
  for (const Case& c : cases) {
    auto r = block_from(c.json);
    // ASSERT_FALSE ends the test at the first input that parses, naming that input.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
}

}  // namespace
}  // namespace keldrun::llm
