// Kinds that decide over channel values: rule and predicate routers, an answer evaluator, and
// the council pair that anonymises members' answers and ranks them from the members' reviews.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "components/component.h"
#include "json/value.h"

namespace keldrun::components {

// The text a council member contributed: a string itself, or an object's string "content",
// else its string "output"; empty for anything else and for nothing.
std::string council_content(const json::Value* value);

// 32-bit FNV-1a over the bytes of `bytes`.
uint32_t fnv1a_32(std::string_view bytes);

Result<ComponentFn> build_router(const json::Value& params);
Result<ComponentFn> build_conditional_router(const json::Value& params);
Result<ComponentFn> build_evaluator(const json::Value& params);
Result<ComponentFn> build_council_anonymize(const json::Value& params);
Result<ComponentFn> build_council_aggregate(const json::Value& params);

}  // namespace keldrun::components
