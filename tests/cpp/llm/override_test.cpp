/*
 * Tests parse_override, which reads a JSON text into a ModelOverride holding an optional provider
 * and an optional model, or returns an error string.
 */
#include "llm/override.h"

#include <gtest/gtest.h>

namespace keldrun::llm {
namespace {

// Null, {} and explicit nulls all give an empty override. A model string is kept verbatim, even
// when empty or padded with spaces. Unknown keys such as temperature are ignored, and whitespace
// around the document is allowed.
TEST(ParseOverride, Results) {
  struct Case {
    const char* json;
    ModelOverride expected;
  };
  const Case cases[] = {
      {"null", {}},
      {"{}", {}},
      {R"({"provider":null,"model":null})", {}},
      {R"({"provider":"openai"})", {LlmProvider::OpenAi, std::nullopt}},
      {R"({"model":"x"})", {std::nullopt, "x"}},
      {R"({"model":"","provider":"openai"})", {LlmProvider::OpenAi, ""}},
      {R"({"provider":"lmstudio","model":" My Model ","temperature":3})",
       {LlmProvider::LmStudio, " My Model "}},
      {R"( {"provider":"mock"} )", {LlmProvider::Mock, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto got = parse_override(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.json;
  }
  // empty() holds for an override with neither field set.
  EXPECT_TRUE(parse_override("{}")->empty());
}

// Error texts are compared exactly, including the parser's position. The provider is checked
// before the model, so only its message appears when both fields are bad. Provider names must
// match exactly, so a trailing space is rejected.
TEST(ParseOverride, MessagesInTheirOrder) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"{", "invalid override JSON: EOF while parsing an object at line 1 column 1"},
      {"", "invalid override JSON: EOF while parsing a value at line 1 column 0"},
      {"[1]", "override must be a JSON object"},
      {"\"openai\"", "override must be a JSON object"},
      {"0", "override must be a JSON object"},
      {R"({"provider":5})", "override.provider must be a string"},
      {R"({"provider":["openai"]})", "override.provider must be a string"},
      {R"({"provider":"Gemini"})", "unknown provider 'Gemini'"},
      {R"({"provider":"openai "})", "unknown provider 'openai '"},
      {R"({"model":7})", "override.model must be a string"},
      {R"({"model":false})", "override.model must be a string"},
      // The provider is checked first.
      {R"({"model":7,"provider":5})", "override.provider must be a string"},
      {R"({"model":7,"provider":"nope"})", "unknown provider 'nope'"},
  };
  for (const Case& c : cases) {
    auto got = parse_override(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace keldrun::llm
