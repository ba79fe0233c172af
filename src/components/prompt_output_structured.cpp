// outputParser, jsonValidator, fieldMapper and fieldExtractor: turning model output into values.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "components/prompt_output.h"
#include "json/reader.h"
#include "text/whitespace.h"

namespace keldrun::components {

namespace {

// Matched case-sensitively and searched from the end, so in "final: a ... final: b" only "b" is
// kept.
constexpr std::string_view kFinalMarker = "final:";

// ---- outputParser ----

struct ParserConfig {
  // from names the channel read as text; into names the channel that receives the parsed value or
  // null.
  std::string from;
  std::string into;
};

// The first JSON object or array embedded in free text: from the first "{" or "[" to the
// bracket that closes it, strings skipped, then parsed. Only that first bracket is tried.
json::Value first_json(std::string_view text) {
  // Only the first opening bracket starts a scan, and depth counts only that bracket kind. For
  // `Result: {"a": "}", "b": [1]} end`, the "}" inside the string is skipped and the scan stops at
  // the last "}".
  size_t open = text.find_first_of("{[");
  if (open == std::string_view::npos) return {};
  char opening = text[open];
  char closing = opening == '{' ? '}' : ']';
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == opening) {
      ++depth;
    } else if (c == closing) {
      // Depth reaches 1 at the opening bracket itself, so the matching closer is the one seen
      // while depth is still 1.
      if (depth == 1) {
        auto parsed = json::parse(text.substr(open, i + 1 - open));
        // A balanced but malformed span gives null; no later bracket is tried.
        return parsed ? std::move(*parsed) : json::Value();
      }
      --depth;
    }
  }
  // Text with no matching closer before its end also gives null.
  return {};
}

// ---- jsonValidator ----

struct ValidatorConfig {
  std::string from;
  std::string ok_into;
  std::string errors_into;
  std::optional<std::string> expect_type;
  std::vector<std::string> required_keys;
};

// Maps the value's type to the name compared against expectType. All three numeric types report
// "number", so an expectType of "integer" never matches.
std::string_view type_name(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return "boolean";
    case json::Type::Int:
    case json::Type::UInt:
    case json::Type::Double:
      return "number";
    case json::Type::String:
      return "string";
    case json::Type::Array:
      return "array";
    case json::Type::Object:
      return "object";
  }
  // Reached only for a type value outside the listed cases.
  return "null";
}

Result<std::vector<std::string>> read_required_keys(const json::Value& params) {
  const json::Value* keys = params.find("requiredKeys");
  std::vector<std::string> out;
  // An absent or null requiredKeys means no key check.
  if (!keys || keys->is_null()) return out;
  auto invalid = [] {
    return std::unexpected(
        ComponentError::invalid("jsonValidator", "requiredKeys", "expected an array of strings"));
  };
  if (!keys->is_array()) return invalid();
  for (const json::Value& key : keys->as_array()) {
    // One non-string entry rejects the whole list.
    if (!key.is_string()) return invalid();
    out.emplace_back(key.as_string());
  }
  return out;
}

Update validate(const ValidatorConfig& cfg, const Channels& channels) {
  const json::Value* found = channels.find(cfg.from);
  // A missing channel is validated as null, so an expectType of "null" passes for it.
  const json::Value& v = found ? *found : json::Value::null_ref();
  json::Array errors;
  std::string_view actual = type_name(v);
  // Both checks run and their messages accumulate. For example, expectType "object" with value [1]
  // and requiredKeys ["id"] yields the type message and "expected an object to check required
  // keys".
  if (cfg.expect_type && *cfg.expect_type != actual) {
    errors.emplace_back("expected type `" + *cfg.expect_type + "` but got `" +
                        std::string(actual) + "`");
  }
  if (!cfg.required_keys.empty()) {
    if (v.is_object()) {
      for (const std::string& key : cfg.required_keys) {
        if (!v.find(key)) errors.emplace_back("missing required key `" + key + "`");
      }
    } else {
      errors.emplace_back("expected an object to check required keys");
    }
  }
  Update update;
  // ok is computed from errors before errors is moved into the update on the next line; swapping
  // these two lines would test a moved-from array.
  update.insert_or_assign(cfg.ok_into, json::Value(errors.empty()));
  update.insert_or_assign(cfg.errors_into, json::Value(std::move(errors)));
  return update;
}

// ---- fieldMapper ----

struct MapperConfig {
  std::string from;
  std::string into;
  // Pairs are kept in the order read_mapping produced them.
  std::vector<std::pair<std::string, std::string>> mapping;  // out key, input path
};

Result<std::vector<std::pair<std::string, std::string>>> read_mapping(const json::Value& params) {
  constexpr std::string_view kKind = "fieldMapper";
  const json::Value* mapping = params.find("mapping");
  // A missing mapping and a non-object mapping are reported as separate error kinds.
  if (!mapping) return std::unexpected(ComponentError::missing(kKind, "mapping"));
  if (!mapping->is_object()) {
    return std::unexpected(ComponentError::invalid(
        kKind, "mapping", "expected an object of { outKey: inKeyPath }"));
  }
  std::vector<std::pair<std::string, std::string>> out;
  // Members come in ascending key order, so the smallest bad key is the one reported.
  for (const json::Member& member : mapping->as_object()) {
    if (!member.value.is_string()) {
      return std::unexpected(ComponentError::invalid(
          kKind, "mapping",
          "value for `" + std::string(member.name()) + "` must be a string path"));
    }
    out.emplace_back(std::string(member.name()), std::string(member.value.as_string()));
  }
  return out;
}

Update map_fields(const MapperConfig& cfg, const Channels& channels) {
  const json::Value* found = channels.find(cfg.from);
  // A missing source channel resolves as null, so every path is resolved against null.
  const json::Value& src = found ? *found : json::Value::null_ref();
  json::Object out;
  for (const auto& [key, path] : cfg.mapping) {
    // Every configured output key is present. A path resolve_path cannot follow gives null under
    // that key, e.g. mapping {"name": "user.name"} over {"user": {}} gives {"name": null}.
    out.insert_or_assign(key, resolve_path(src, path).value_or(json::Value()));
  }
  return single(cfg.into, json::Value(std::move(out)));
}

// ---- fieldExtractor ----

struct ExtractorConfig {
  std::string from;
  std::string into;
  std::optional<std::string> path;
  bool final_only;
};

Update extract_field(const ExtractorConfig& cfg, const Channels& channels) {
  const json::Value* found = channels.find(cfg.from);
  // The channel value is copied because it may be replaced below by the path result or by trimmed
  // text.
  json::Value v = found ? *found : json::Value();
  // An unresolvable path makes the value null, which then skips the marker step.
  if (cfg.path) v = resolve_path(v, *cfg.path).value_or(json::Value());
  // The marker step applies only to strings. Other values, and strings without the marker, pass
  // through unchanged. "notes Final: x final:  42 " gives "42", since "Final:" does not match.
  if (cfg.final_only && v.is_string()) {
    std::string_view s = v.as_string();
    size_t at = s.rfind(kFinalMarker);
    if (at != std::string_view::npos) {
      v = json::Value(text::trim(s.substr(at + kFinalMarker.size())));
    }
  }
  return single(cfg.into, std::move(v));
}

}  // namespace

Result<ComponentFn> build_output_parser(const json::Value& params) {
  constexpr std::string_view kKind = "outputParser";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  // The config is immutable and held by a shared pointer, so copies of the returned function share
  // one config.
  auto cfg = std::make_shared<const ParserConfig>(ParserConfig{std::move(from), std::move(into)});
  return ComponentFn([cfg](const Channels& channels) {
    // An absent channel yields null directly instead of scanning text from channel_text.
    if (!channels.contains(cfg->from)) return single(cfg->into, json::Value());
    return single(cfg->into, first_json(channel_text(channels, cfg->from)));
  });
}

Result<ComponentFn> build_json_validator(const json::Value& params) {
  constexpr std::string_view kKind = "jsonValidator";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(ok_into, require_string(kKind, params, "okInto"));
  KELDRUN_PARAM(errors_into, require_string(kKind, params, "errorsInto"));
  KELDRUN_PARAM(expect_type, optional_string(kKind, params, "expectType"));
  KELDRUN_PARAM(required_keys, read_required_keys(params));
  auto cfg = std::make_shared<const ValidatorConfig>(
      ValidatorConfig{std::move(from), std::move(ok_into), std::move(errors_into),
                      std::move(expect_type), std::move(required_keys)});
  // validate always writes both okInto and errorsInto.
  return ComponentFn([cfg](const Channels& channels) { return validate(*cfg, channels); });
}

Result<ComponentFn> build_field_mapper(const json::Value& params) {
  constexpr std::string_view kKind = "fieldMapper";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(mapping, read_mapping(params));
  auto cfg = std::make_shared<const MapperConfig>(
      MapperConfig{std::move(from), std::move(into), std::move(mapping)});
  return ComponentFn([cfg](const Channels& channels) { return map_fields(*cfg, channels); });
}

Result<ComponentFn> build_field_extractor(const json::Value& params) {
  constexpr std::string_view kKind = "fieldExtractor";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(path, optional_string(kKind, params, "path"));
  // finalOnly falls back to false, the default passed here.
  KELDRUN_PARAM(final_only, optional_bool(kKind, params, "finalOnly", false));
  auto cfg = std::make_shared<const ExtractorConfig>(
      ExtractorConfig{std::move(from), std::move(into), std::move(path), final_only});
  return ComponentFn([cfg](const Channels& channels) { return extract_field(*cfg, channels); });
}

}  // namespace keldrun::components

#undef KELDRUN_PARAM
