// Small builders shared by the adapter tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "llm/types.h"

namespace keldrun::llm::testing {

// Failure is recorded without stopping the test, and a null Value is returned so the calling test
// can go on.
inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Builds a plain text message; other LlmMessage fields keep their defaults.
inline LlmMessage message(std::string role, std::string content) {
  LlmMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

}  // namespace keldrun::llm::testing
