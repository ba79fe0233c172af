// The record of a configured document list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace keldrun::components {

struct Document {
  std::string id;
  std::string content;
  std::optional<std::vector<double>> embedding;
  json::Object metadata;

  // A document with no embedding and empty metadata.
  static Document new_doc(std::string id, std::string content);

  bool operator==(const Document&) const = default;
};

// {"id", "content"} plus "embedding" when present and "metadata" when not empty, as a dynamic
// value (keys sorted when written).
json::Value to_value(const Document& doc);

// A document from an object with a string "id" and a string "content"; "embedding" is read
// when it is an array (its numbers, in order) and "metadata" when it is an object. Nullopt when
// id or content is missing or not a string.
std::optional<Document> document_from_value(const json::Value& value);

}  // namespace keldrun::components
