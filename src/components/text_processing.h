// Kinds that turn the text of one channel into structured pieces: delimited rows, chunks,
// sentence windows, literal matches and a language code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "components/component.h"
#include "json/value.h"

namespace keldrun::components {

// Cuts a text into sentences: each ends right after a ".", "!" or "?" (the mark kept), pieces
// are trimmed of Unicode white space and empty pieces dropped; what follows the last mark is
// the final sentence. Line breaks do not end a sentence. The results are views into `text`.
std::vector<std::string_view> segment_sentences(std::string_view text);

Result<ComponentFn> build_csv_parser(const json::Value& params);
Result<ComponentFn> build_document_splitter(const json::Value& params);
Result<ComponentFn> build_sentence_window_splitter(const json::Value& params);
Result<ComponentFn> build_regex_extractor(const json::Value& params);
Result<ComponentFn> build_language_detector(const json::Value& params);

}  // namespace keldrun::components
