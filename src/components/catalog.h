// What each component kind is and which parameters it takes: one table that the kind list, the
// Python package's descriptions and strict checks, and the reference docs all come from.
//
// A kind's parameters are listed in the order its builder reads them, so the first failing one
// in this order is the one a build reports; tests hold every builder to its row.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace keldrun::components {

// The JSON a parameter takes.
enum class ParamType {
  String,
  Boolean,
  Integer,      // a non-negative integer literal
  Number,       // any JSON number
  StringArray,  // an array of strings
  Documents,    // an array of { id, content } objects
  ObjectArray,  // an array of objects shaped by the parameter's members
  Object,       // an object: fixed members, or (without members) string-valued entries
  Any,          // any JSON value
};

// What a parameter's value means to the run: a channel it reads or writes, or a plain setting.
enum class ParamRole {
  Setting,
  Input,     // names a channel the component reads
  Inputs,    // names channels the component reads
  Output,    // names a channel the component writes
  Query,     // names a channel to read, or is the text itself when no such channel has text
  Template,  // text whose {{name}} placeholders read channels
  Store,     // names a channel read as the list so far; absent at first, which is normal
};

struct ParamSpec {
  std::string_view name;
  ParamType type;
  bool required;
  std::string_view meaning;
  std::string_view default_json = {};   // the value taken when absent, as JSON; empty: not set
  ParamRole role = ParamRole::Setting;
  std::span<const std::string_view> choices = {};  // the only accepted strings, when fixed
  std::span<const ParamSpec> members = {};         // of an object, or of each array element
  std::string_view required_when = {};             // a condition under which it is required
};

struct ComponentSpec {
  std::string_view kind;
  std::string_view summary;  // one line
  std::span<const ParamSpec> params;
  std::string_view example_params;    // JSON object that builds
  std::string_view example_channels;  // JSON object the example runs over
};

// Every kind, in the catalogue's published order.
std::span<const ComponentSpec> component_specs();

// The row of a kind (matched exactly), or nullptr.
const ComponentSpec* find_component_spec(std::string_view kind);

std::string_view param_type_name(ParamType type);
std::string_view param_role_name(ParamRole role);

// The table as a compact JSON array: for each kind {"kind", "summary", "params", "example"},
// each parameter {"name", "type", "required", "meaning", "role", and when they apply "default",
// "choices", "requiredWhen", "members"}.
std::string describe_components_json();

}  // namespace keldrun::components
