// Kinds that prepare model input (prompts, chat messages, cited answers) and post-process model
// output (JSON extraction, validation, reshaping, picking a value).
#pragma once

#include "components/component.h"
#include "json/value.h"

namespace keldrun::components {

Result<ComponentFn> build_prompt_builder(const json::Value& params);
Result<ComponentFn> build_chat_message_builder(const json::Value& params);
Result<ComponentFn> build_answer_builder(const json::Value& params);
Result<ComponentFn> build_output_parser(const json::Value& params);
Result<ComponentFn> build_json_validator(const json::Value& params);
Result<ComponentFn> build_field_mapper(const json::Value& params);
Result<ComponentFn> build_field_extractor(const json::Value& params);

}  // namespace keldrun::components
