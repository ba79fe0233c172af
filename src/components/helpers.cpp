/*
 * Turns channel values into text and reshapes lists for the component kinds. value_to_text is the
 * single conversion behind render_template, dedupe_array's keys and channel_text, so changing how
 * one value reads as text changes all three together. No function here keeps state; each only
 * reads its inputs.
 */
#include "components/helpers.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "json/writer.h"
#include "text/whitespace.h"

namespace keldrun::components {

std::string value_to_text(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      return {};
    case json::Type::String:
      return std::string(value.as_string());
    case json::Type::Object: {
      const json::Value* reasoning = value.find("reasoning");
      // An object without a string "reasoning" is not treated as an agent result and falls through
      // to its compact JSON below.
      if (reasoning == nullptr || !reasoning->is_string()) break;
      // An agent result: its structured output wins over the free-text reasoning.
      if (const json::Value* structured = value.find("structuredOutput");
          structured != nullptr && !structured->is_null()) {
        if (structured->is_string()) return std::string(structured->as_string());
        return json::to_string(*structured);
      }
      std::string_view text = reasoning->as_string();
      constexpr std::string_view kFinal = "final:";
      // Keeps only what follows the last "final:". For example, "think final: a final: B " leaves
      // " B ", which trims to "B". Reasoning with no marker is returned whole, trimmed.
      if (size_t at = text.rfind(kFinal); at != std::string_view::npos) {
        text.remove_prefix(at + kFinal.size());
      }
      return std::string(text::trim(text));
    }
    default:
      break;
  }
  return json::to_string(value);
}

std::string render_template(std::string_view tpl, const Channels& channels) {
  std::string out;
  out.reserve(tpl.size());
  size_t i = 0;
  while (i < tpl.size()) {
    size_t open = tpl.find("{{", i);
    if (open == std::string_view::npos) break;
    out.append(tpl.substr(i, open - i));
    // The search for "}}" starts after the "{{", so "{{}}" yields an empty name rather than
    // overlapping braces.
    size_t close = tpl.find("}}", open + 2);
    if (close == std::string_view::npos) {
      // No later "{{" can find a closing "}}" either, so the rest stays as written.
      i = open;
      break;
    }
    // Trimming lets "{{ q }}" and "{{q}}" read the same channel. For example, "Q: {{ q }}!" with q
    // = "hi" renders "Q: hi!".
    std::string_view name = text::trim(tpl.substr(open + 2, close - open - 2));
    if (const json::Value* v = channels.find(name)) out += value_to_text(*v);
    i = close + 2;
  }
  // Appends the text after the last placeholder, or everything from an unmatched "{{" onward.
  out.append(tpl.substr(i));
  return out;
}

std::string strip_html_tags(std::string_view text) {
  // '<' and '>' never occur inside a multi-byte UTF-8 sequence, so bytes suffice.
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    // A second '<' inside a tag changes nothing, so "a<b<c>d" gives "ad"; a single '>' closes the
    // tag.
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

json::Array dedupe_array(const json::Array& items, std::optional<std::string_view> key) {
  json::Array out;
  out.reserve(items.size());
  std::unordered_set<std::string> seen;
  seen.reserve(items.size());
  for (const json::Value& item : items) {
    std::string k;
    if (key && item.is_object()) {
      const json::Value* member = item.find(*key);
      // Objects and non-objects share one seen set. A string "a" and an object whose key member
      // reads "a" count as duplicates, so only the earlier one is kept.
      k = member != nullptr ? value_to_text(*member) : json::to_string(item);
    } else {
      k = value_to_text(item);
    }
    // insert reports false for a key text already seen, so only the first occurrence survives.
    if (seen.insert(std::move(k)).second) out.push_back(item);
  }
  return out;
}

std::optional<json::Value> resolve_path(const json::Value& value, std::string_view path) {
  const json::Value* current = &value;
  size_t start = 0;
  while (true) {
    // For "a.b" on {"a":{"b":1}}, the segments are "a" then "b", giving 1. A trailing or doubled
    // dot produces an empty segment, which is looked up like any other name.
    size_t dot = path.find('.', start);
    std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    current = current->find(segment);  // nullptr for a non-object too
    if (current == nullptr) return std::nullopt;
    if (dot == std::string_view::npos) return *current;
    start = dot + 1;
  }
}

std::string channel_text(const Channels& channels, std::string_view name) {
  const json::Value* v = channels.find(name);
  return v != nullptr ? value_to_text(*v) : std::string();
}

json::Array channel_array(const Channels& channels, std::string_view name) {
  const json::Value* v = channels.find(name);
  if (v == nullptr || !v->is_array()) return {};
  return v->as_array();
}

Update single(std::string_view key, json::Value v) {
  Update out;
  out.insert_or_assign(key, std::move(v));
  return out;
}

}  // namespace keldrun::components
