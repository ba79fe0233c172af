// Builds a component from JSON texts and runs it, for table-driven component tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "components/registry.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keldrun::components::testing {

inline json::Value parse_or_fail(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << "bad JSON in test: " << text;
  return v ? *v : json::Value();
}

// The compact update text, or "error: <message>" when building fails.
inline std::string run(std::string_view kind, std::string_view params, std::string_view channels) {
  auto fn = build_component(kind, parse_or_fail(params));
  if (!fn) return "error: " + fn.error().message();
  json::Value ch = parse_or_fail(channels);
  return json::to_string(json::Value((*fn)(ch.as_object())));
}

// The build error message, or "built" when building succeeds.
inline std::string build_error(std::string_view kind, std::string_view params) {
  auto fn = build_component(kind, parse_or_fail(params));
  return fn ? std::string("built") : fn.error().message();
}

struct Case {
  std::string_view kind;
  std::string_view params;
  std::string_view channels;
  std::string_view expected;  // update text, or "error: ..."
};

inline void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.kind, c.params, c.channels), c.expected)
        << c.kind << " params " << c.params << " channels " << c.channels;
  }
}

}  // namespace keldrun::components::testing
