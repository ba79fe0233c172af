/*
 * Builds four list kinds: a metadata filter, a deduplicator, a joiner of several channels and a
 * writer that appends to a stored list. Each builder reads its parameters in a fixed order and
 * returns the first error. It then freezes the settings in a shared const config captured by the
 * returned function. At run time that function reads arrays from the channel map and returns an
 * update holding one channel, the into parameter.
 */
#include "components/document_list.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "text/literal_search.h"

namespace keldrun::components {
namespace {

// Exists and Absent take no value; Gt, Lt, Gte and Lte compare numbers; the rest compare the text
// form of the field.
enum class Op { Exists, Absent, Equals, NotEquals, Contains, Gt, Lt, Gte, Lte };

struct OpName {
  std::string_view name;
  Op op;
};

// Maps the op text in params to Op by exact, case-sensitive match, so "GT" is unknown.
constexpr std::array<OpName, 9> kOps = {{
    {"exists", Op::Exists},
    {"absent", Op::Absent},
    {"equals", Op::Equals},
    {"notEquals", Op::NotEquals},
    {"contains", Op::Contains},
    {"gt", Op::Gt},
    {"lt", Op::Lt},
    {"gte", Op::Gte},
    {"lte", Op::Lte},
}};

bool takes_value(Op op) { return op != Op::Exists && op != Op::Absent; }
bool is_numeric(Op op) { return op == Op::Gt || op == Op::Lt || op == Op::Gte || op == Op::Lte; }

// value_text feeds equals, notEquals and contains; value_number is set only for numeric ops.
struct FilterConfig {
  std::string from, into, field;
  Op op;
  std::string value_text;
  double value_number = 0.0;
  std::optional<text::LiteralSearcher> contains;  // for "contains": the value text
};

// Resolves field as a path inside each item; a missing path leaves v empty, which Exists, Absent
// and NotEquals treat as an answer in its own right.
bool keeps(const FilterConfig& c, const json::Value& item) {
  std::optional<json::Value> v = resolve_path(item, c.field);
  switch (c.op) {
    case Op::Exists:
      return v.has_value();
    case Op::Absent:
      return !v.has_value();
    case Op::Equals:
      return v && value_to_text(*v) == c.value_text;
    case Op::NotEquals:
      // An item lacking the field is kept, since it cannot equal the value.
      return !v || value_to_text(*v) != c.value_text;
    case Op::Contains:
      // contains is engaged here because the builder emplaces it exactly when op is Contains.
      return v && c.contains->contains(value_to_text(*v));
    // Numeric ops fall through to the comparison below.
    default:
      break;
  }
  // Numeric tests: a found value that is not a JSON number (a numeric string included) fails.
  std::optional<double> x = v ? v->get_f64() : std::nullopt;
  if (!x) return false;
  switch (c.op) {
    case Op::Gt:
      return *x > c.value_number;
    case Op::Lt:
      return *x < c.value_number;
    case Op::Gte:
      return *x >= c.value_number;
    case Op::Lte:
      return *x <= c.value_number;
    // Not reached: the first switch already returned for every non-numeric op.
    default:
      return false;
  }
}

}  // namespace

// Order checked: from, into, field, op, then value, whose need and type depend on op.
Result<ComponentFn> build_metadata_filter(const json::Value& params) {
  constexpr std::string_view kName = "metadataFilter";
  auto from = require_string(kName, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto field = require_string(kName, params, "field");
  if (!field) return std::unexpected(field.error());
  auto op_text = require_string(kName, params, "op");
  if (!op_text) return std::unexpected(op_text.error());
  std::optional<Op> op;
  // The op names are distinct, so at most one entry matches despite the loop not stopping early.
  for (const OpName& entry : kOps) {
    if (entry.name == *op_text) op = entry.op;
  }
  if (!op) return std::unexpected(ComponentError::invalid(kName, "op", "unknown op `" + *op_text + "`"));

  FilterConfig cfg{std::move(*from), std::move(*into), std::move(*field), *op, {}, 0.0, {}};
  const json::Value* value = params.find("value");
  // A JSON null counts as missing, so {"op": "equals", "value": null} reports a missing value.
  if (takes_value(*op) && (value == nullptr || value->is_null())) {
    return std::unexpected(ComponentError::missing(kName, "value"));
  }
  if (is_numeric(*op)) {
    // value is non-null here, because every numeric op takes a value and the check above has
    // returned otherwise.
    std::optional<double> number = value->get_f64();
    if (!number) {
      return std::unexpected(
          ComponentError::invalid(kName, "value", "numeric op requires a numeric value"));
    }
    cfg.value_number = *number;
  }
  // Also filled for exists and absent when a value is given, though they never read it.
  if (value != nullptr) cfg.value_text = value_to_text(*value);
  // The searcher is built once from the value text and reused for every item on every call.
  if (*op == Op::Contains) cfg.contains.emplace(cfg.value_text);

  // All copies of the function share this one const config, so concurrent calls only read it.
  auto shared = std::make_shared<const FilterConfig>(std::move(cfg));
  return ComponentFn([shared](const Channels& channels) {
    json::Array out;
    // Kept items stay in their input order.
    for (const json::Value& item : channel_array(channels, shared->from)) {
      if (keeps(*shared, item)) out.push_back(item);
    }
    return single(shared->into, json::Value(std::move(out)));
  });
}

Result<ComponentFn> build_deduplicator(const json::Value& params) {
  constexpr std::string_view kName = "deduplicator";
  auto from = require_string(kName, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto key = optional_string(kName, params, "key");
  // An absent key becomes nullopt and dedupe_array gets no key; a key that is present but
  // malformed fails here.
  if (!key) return std::unexpected(key.error());
  struct Config {
    std::string from, into;
    std::optional<std::string> key;
  };
  auto cfg = std::make_shared<const Config>(Config{std::move(*from), std::move(*into), std::move(*key)});
  return ComponentFn([cfg](const Channels& channels) {
    std::optional<std::string_view> key;
    // The view points into the shared config, which outlives the call.
    if (cfg->key) key = *cfg->key;
    return single(cfg->into, json::Value(dedupe_array(channel_array(channels, cfg->from), key)));
  });
}

// Checks into, then dedupeBy, then fromChannels.
Result<ComponentFn> build_document_joiner(const json::Value& params) {
  constexpr std::string_view kName = "documentJoiner";
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto dedupe_by = optional_string(kName, params, "dedupeBy");
  if (!dedupe_by) return std::unexpected(dedupe_by.error());
  // Not require_string_array: this kind words its reason as a list of channel names.
  const json::Value* list = params.find("fromChannels");
  if (list == nullptr) return std::unexpected(ComponentError::missing(kName, "fromChannels"));
  if (!list->is_array()) {
    return std::unexpected(
        ComponentError::invalid(kName, "fromChannels", "expected an array of channel names"));
  }
  std::vector<std::string> from_channels;
  for (size_t i = 0; i < list->size(); ++i) {
    const json::Value& name = list->as_array()[i];
    if (!name.is_string()) {
      return std::unexpected(ComponentError::invalid(
          kName, "fromChannels", "entry " + std::to_string(i) + " is not a string"));
    }
    from_channels.emplace_back(name.as_string());
  }
  struct Config {
    std::string into;
    std::optional<std::string> dedupe_by;
    std::vector<std::string> from_channels;
  };
  auto cfg = std::make_shared<const Config>(
      Config{std::move(*into), std::move(*dedupe_by), std::move(from_channels)});
  return ComponentFn([cfg](const Channels& channels) {
    json::Array out;
    for (const std::string& name : cfg->from_channels) {
      // Channels are joined in listed order; a name that is absent or not an array is skipped
      // silently, and a name listed twice contributes its items twice unless dedupeBy removes
      // them.
      const json::Value* v = channels.find(name);
      if (v != nullptr && v->is_array()) out.insert(out.end(), v->as_array().begin(), v->as_array().end());
    }
    // Deduplication runs over the joined list, so it also catches duplicates across channels.
    if (cfg->dedupe_by) out = dedupe_array(out, std::string_view(*cfg->dedupe_by));
    return single(cfg->into, json::Value(std::move(out)));
  });
}

Result<ComponentFn> build_document_writer(const json::Value& params) {
  constexpr std::string_view kName = "documentWriter";
  auto from = require_string(kName, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto store = optional_string(kName, params, "store");
  if (!store) return std::unexpected(store.error());
  auto dedupe_by = optional_string(kName, params, "dedupeBy");
  if (!dedupe_by) return std::unexpected(dedupe_by.error());
  struct Config {
    std::string from, into, store;
    std::optional<std::string> dedupe_by;
  };
  // Without store, the writer reads back its own output: with into "docs", each run appends from's
  // items to the current docs.
  std::string store_name = store->value_or(*into);
  auto cfg = std::make_shared<const Config>(
      Config{std::move(*from), std::move(*into), std::move(store_name), std::move(*dedupe_by)});
  return ComponentFn([cfg](const Channels& channels) {
    // Stored items come first, so with dedupeBy an item already stored wins over a new one.
    json::Array out = channel_array(channels, cfg->store);
    json::Array added = channel_array(channels, cfg->from);
    out.insert(out.end(), added.begin(), added.end());
    // Deduplication covers the stored and new items together.
    if (cfg->dedupe_by) out = dedupe_array(out, std::string_view(*cfg->dedupe_by));
    return single(cfg->into, json::Value(std::move(out)));
  });
}

}  // namespace keldrun::components
