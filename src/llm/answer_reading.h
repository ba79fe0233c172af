// Small readers for the members of a provider's JSON answer, where null stands for an absent
// optional member (servers send "content": null beside tool calls, "usage": null mid-stream).
// Each returns nullopt when the member is there with the wrong type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "json/value.h"

namespace keldrun::llm::answer {

inline bool absent(const json::Value& v) noexcept { return v.is_null(); }

// The text of a required member, or nullopt when it is missing, null or not text.
inline std::optional<std::string_view> required_text(const json::Value& object,
                                                     std::string_view key) {
  return object[key].get_string();
}

// False when the member is there with the wrong type; `out` stays absent when it is missing.
inline bool optional_text(const json::Value& object, std::string_view key,
                          std::optional<std::string_view>& out) {
  const json::Value& v = object[key];
  if (v.is_null()) return true;
  out = v.get_string();
  return out.has_value();
}

inline std::optional<uint32_t> as_u32(const json::Value& v) {
  auto n = v.get_u64();
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// False when the member is there with the wrong type or out of range.
inline bool optional_u32(const json::Value& object, std::string_view key,
                         std::optional<uint32_t>& out) {
  const json::Value& v = object[key];
  if (v.is_null()) return true;
  out = as_u32(v);
  return out.has_value();
}

// Field readers for typed answers read with json::read_record; null counts as absent for the
// optional ones.
inline json::Status text_into(std::string& target, const json::Node& n) {
  auto s = json::read_string(n);
  if (!s) return std::move(s.error());
  target = std::move(*s);
  return std::nullopt;
}
inline json::Status optional_text_into(std::optional<std::string>& target, const json::Node& n) {
  if (n.value().is_null()) return std::nullopt;
  target.emplace();
  return text_into(*target, n);
}
inline json::Status u32_into(uint32_t& target, const json::Node& n) {
  auto v = json::read_u32(n);
  if (!v) return std::move(v.error());
  target = *v;
  return std::nullopt;
}
inline json::Status optional_u32_into(std::optional<uint32_t>& target, const json::Node& n) {
  if (n.value().is_null()) return std::nullopt;
  target.emplace();
  return u32_into(*target, n);
}

}  // namespace keldrun::llm::answer
