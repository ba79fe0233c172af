// The simple text and list kinds: htmlToText, textCleaner, truncator, listJoiner.
#pragma once

#include "components/component.h"
#include "json/value.h"

namespace keldrun::components {

Result<ComponentFn> build_html_to_text(const json::Value& params);
Result<ComponentFn> build_text_cleaner(const json::Value& params);
Result<ComponentFn> build_truncator(const json::Value& params);
Result<ComponentFn> build_list_joiner(const json::Value& params);

}  // namespace keldrun::components
