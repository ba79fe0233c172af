/*
 * Tests the naming of LlmProvider. It covers the order of kAllProviders, the lowercase spelling
 * written by to_string, and the display form, which capitalizes only the first letter.
 * provider_from must match a spelling exactly, and read_provider must report a bad value with the
 * reader's message and the node's source position.
 */
#include "llm/provider.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace keldrun::llm {
namespace {

TEST(LlmProvider, SpellingsAndDisplayForms) {
  struct Case {
    LlmProvider provider;
    const char* json;
    const char* display;
  };
  const Case cases[] = {
      {LlmProvider::OpenAi, "openai", "Openai"},
      {LlmProvider::Anthropic, "anthropic", "Anthropic"},
      {LlmProvider::Mistral, "mistral", "Mistral"},
      {LlmProvider::Ollama, "ollama", "Ollama"},
      {LlmProvider::Google, "google", "Google"},
      {LlmProvider::MiniMax, "minimax", "Minimax"},
      {LlmProvider::OpenRouter, "openrouter", "Openrouter"},
      {LlmProvider::HuggingFace, "huggingface", "Huggingface"},
      {LlmProvider::LmStudio, "lmstudio", "Lmstudio"},
      {LlmProvider::Mock, "mock", "Mock"},
  };
  // Checking the count first makes the index loop cover every provider, and it also pins
  // kAllProviders to this order.
  ASSERT_EQ(std::size(cases), kAllProviders.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(kAllProviders[i], c.provider);
    EXPECT_EQ(to_string(c.provider), c.json);
    EXPECT_EQ(display_name(c.provider), c.display);
    EXPECT_EQ(provider_from(c.json), c.provider);
  }
  // Matching is case-sensitive and trims nothing, and near spellings are refused.
  for (const char* bad : {"OpenAI", "Openai", "openai ", " openai", "gemini", "", "lm-studio"}) {
    EXPECT_EQ(provider_from(bad), std::nullopt) << bad;
  }
}

TEST(LlmProvider, ReadsFromJsonWithTheReadersMessage) {
  auto doc = json::parse_document(R"(["google", "Gemini", 3])");
  ASSERT_TRUE(doc.has_value());
  const json::Value& arr = (*doc)->root();
  const auto* src = (*doc)->source_of(arr);
  ASSERT_NE(src, nullptr);
  // Pairing each array item with its source span is what lets read_provider's errors carry a line
  // and column.
  auto node = [&](size_t i) {
    return json::Node(arr[i], doc->get(), src->items[i].begin, src->items[i].end);
  };
  EXPECT_EQ(read_provider(node(0)), LlmProvider::Google);
  auto unknown = read_provider(node(1));
  ASSERT_FALSE(unknown.has_value());
  // The message lists every accepted spelling in kAllProviders order, then the position of the
  // offending string.
  EXPECT_EQ(unknown.error().message,
            "unknown variant `Gemini`, expected one of `openai`, `anthropic`, `mistral`, `ollama`, "
            "`google`, `minimax`, `openrouter`, `huggingface`, `lmstudio`, `mock` at line 1 "
            "column 19");
  auto number = read_provider(node(2));
  ASSERT_FALSE(number.has_value());
  // For a number, only the position suffix is pinned down, not the wording before it.
  EXPECT_TRUE(number.error().message.ends_with(" at line 1 column 22")) << number.error().message;
}

}  // namespace
}  // namespace keldrun::llm
