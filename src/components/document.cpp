/*
 * Converts between the Document record and its JSON object form. to_value writes only the fields
 * that carry content. document_from_value accepts any object with string id and content and reads
 * the optional parts leniently. A document whose embedding is absent and whose metadata is empty
 * round-trips unchanged.
 */
#include "components/document.h"

#include <utility>

namespace keldrun::components {

Document Document::new_doc(std::string id, std::string content) {
  return Document{std::move(id), std::move(content), std::nullopt, {}};
}

json::Value to_value(const Document& doc) {
  json::Object out{{"id", json::Value(doc.id)}, {"content", json::Value(doc.content)}};
  if (doc.embedding) {
    json::Array items;
    items.reserve(doc.embedding->size());
    for (double x : *doc.embedding) items.emplace_back(x);
    out.insert_or_assign("embedding", json::Value(std::move(items)));
  }
  // Empty metadata is left out, so reading the result back gives an empty object again rather than
  // a missing one.
  if (!doc.metadata.empty()) out.insert_or_assign("metadata", json::Value(doc.metadata));
  return json::Value(std::move(out));
}

std::optional<Document> document_from_value(const json::Value& value) {
  const json::Value* id = value.find("id");
  const json::Value* content = value.find("content");
  // Any other keys on the object are ignored; a non-object value has no id, so it yields nullopt.
  if (id == nullptr || !id->is_string() || content == nullptr || !content->is_string()) {
    return std::nullopt;
  }
  Document doc = Document::new_doc(std::string(id->as_string()), std::string(content->as_string()));
  if (const json::Value* emb = value.find("embedding"); emb != nullptr && emb->is_array()) {
    std::vector<double> xs;
    for (const json::Value& x : emb->as_array()) {
      // Elements without a number are dropped rather than failing, so [1, "a", 2] becomes {1, 2};
      // an empty array still sets an empty embedding, which to_value writes back as [].
      if (auto f = x.get_f64()) xs.push_back(*f);
    }
    doc.embedding = std::move(xs);
  }
  if (const json::Value* meta = value.find("metadata"); meta != nullptr && meta->is_object()) {
    doc.metadata = meta->as_object();
  }
  return doc;
}

}  // namespace keldrun::components
