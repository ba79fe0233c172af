/*
 * Keeps a run's channel object. It seeds the object from the input and the declared channels,
 * folds node updates in by each key's reducer, makes masked copies for logging, and adds the
 * injected value to a state copy. It also writes, clears and reads the suspension record. The
 * reducer helpers move the current value out, extend it, and write it back under the same key.
 */
#include "runtime/channels.h"

#include <utility>

namespace keldrun::runtime {

json::Object build_initial_channels(const json::Object& input, const graph::GraphDefinition& def) {
  // Input keys all end up in the channels, declared or not; declared channels missing from the
  // input are filled in.
  json::Object channels = input;
  for (const auto& [name, decl] : def.channels) {
    if (channels.contains(name)) continue;
    // A declared channel with no default gets a null value, so every declared name is present
    // afterwards.
    channels.insert_or_assign(name, decl.default_value ? *decl.default_value : json::Value());
  }
  return channels;
}

namespace {

// Treats the channel as a list. A current array is extended, a current non-null value becomes the
// first element, and a missing or null channel starts empty. An array value is spliced in element
// by element, so current 1 plus [2,3] gives [1,2,3].
void append_into(json::Object& channels, std::string_view key, const json::Value& value) {
  json::Value list;
  if (json::Value* current = channels.find_mut(key); current != nullptr) {
    if (current->is_array()) {
      list = std::move(*current);  // taken out so an unshared payload is extended in place
    } else if (!current->is_null()) {
      list = json::Value(json::Array{std::move(*current)});
    }
  }
  if (!list.is_array()) list = json::Value(json::Array{});
  json::Array& items = list.array_mut();
  if (value.is_array()) {
    const json::Array& added = value.as_array();
    items.insert(items.end(), added.begin(), added.end());
  } else {
    items.push_back(value);
  }
  channels.insert_or_assign(key, std::move(list));
}

// Shallow merge: the update's members overwrite same-named members one level deep. A current value
// that is not an object is discarded, and the merge starts from {}.
void merge_into(json::Object& channels, std::string_view key, const json::Value& value) {
  json::Value merged;
  if (json::Value* current = channels.find_mut(key); current != nullptr && current->is_object()) {
    merged = std::move(*current);
  } else {
    merged = json::Value(json::Object{});
  }
  json::Object& members = merged.object_mut();
  for (const json::Member& m : value.as_object()) members.insert_or_assign(m.name(), m.value);
  channels.insert_or_assign(key, std::move(merged));
}

}  // namespace

void apply_update(json::Object& channels, const json::Object& update,
                  const graph::GraphDefinition& def) {
  for (const json::Member& m : update) {
    std::string_view key = m.name();
    auto decl = def.channels.find(std::string(key));
    graph::ChannelReducer reducer =
        decl == def.channels.end() ? graph::ChannelReducer::Replace : decl->second.reducer;
    if (reducer == graph::ChannelReducer::Append) {
      append_into(channels, key, m.value);
    } else if (reducer == graph::ChannelReducer::Merge && m.value.is_object()) {
      merge_into(channels, key, m.value);
    } else {
      channels.insert_or_assign(key, m.value);
    }
  }
}

json::Object mask_no_log(const json::Object& values,
                         const std::map<std::string, graph::ChannelDefinition>& declarations) {
  json::Object masked = values;
  for (const auto& [name, decl] : declarations) {
    if (!decl.no_log) continue;
    // Only keys present in values are masked; a declared noLog channel absent from values is not
    // added.
    if (json::Value* v = masked.find_mut(name); v != nullptr) *v = json::Value(kRedactedNoLog);
  }
  return masked;
}

graph::GraphState with_injected(const graph::GraphState& state,
                                const std::optional<json::Value>& value) {
  graph::GraphState copy = state;
  if (value) copy.channels.insert_or_assign(kInjectedChannel, *value);
  return copy;
}

void set_suspend_meta(json::Object& channels, std::string_view reason,
                      const std::optional<std::string>& wake_at,
                      const std::optional<std::string>& awaiting_signal) {
  json::Object meta;
  meta.insert_or_assign("reason", reason);
  if (wake_at) meta.insert_or_assign("wakeAt", *wake_at);
  if (awaiting_signal) meta.insert_or_assign("awaitingSignal", *awaiting_signal);
  // The whole record is replaced, so a wakeAt from an earlier suspension does not survive a later
  // call without one.
  channels.insert_or_assign(kSuspendChannel, json::Value(std::move(meta)));
}

void clear_suspend_meta(json::Object& channels) { channels.erase(kSuspendChannel); }

std::optional<std::string> read_suspend_reason(const json::Object& channels) {
  const json::Value* meta = channels.find(kSuspendChannel);
  if (meta == nullptr || !meta->is_object()) return std::nullopt;
  if (auto reason = (*meta)["reason"].get_string()) return std::string(*reason);
  return std::nullopt;
}

}  // namespace keldrun::runtime
