// Text and list helpers shared by the component kinds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "components/component.h"
#include "json/value.h"
#include "text/tokenize.h"

namespace keldrun::components {

// Alphanumeric runs, lower-cased, in order, repeats kept.
using text::tokenize;

// The text form of a channel value: null → "", a string → itself, an agent result (an object
// with a string "reasoning") → its structured output or its final answer, anything else → its
// compact JSON text.
std::string value_to_text(const json::Value& value);

// Replaces each "{{ name }}" by the text of channel `name` (nothing when the channel is absent);
// an unmatched "{{" stays as written.
std::string render_template(std::string_view tpl, const Channels& channels);

// Drops every "<...>" span (and stray ">"); an unclosed "<" drops the rest. Entities stay.
std::string strip_html_tags(std::string_view text);

// Keeps the first item of each key text, in input order. With `key`, an object's key is the
// text of its member `key` (its compact JSON when it lacks that member); otherwise, and for
// non-objects, the key is the item's own text.
json::Array dedupe_array(const json::Array& items, std::optional<std::string_view> key);

// Steps through object members named by the "."-separated segments of `path`; nullopt when a
// step meets a non-object or a missing member. Arrays are never indexed.
std::optional<json::Value> resolve_path(const json::Value& value, std::string_view path);

// value_to_text of the channel, or "" when the channel is absent.
std::string channel_text(const Channels& channels, std::string_view name);

// The elements of the channel when it holds an array; empty otherwise.
json::Array channel_array(const Channels& channels, std::string_view name);

// The one-entry update {key: v}.
Update single(std::string_view key, json::Value v);

}  // namespace keldrun::components
