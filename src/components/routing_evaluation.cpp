// router, conditionalRouter and evaluator.
#include "components/routing_evaluation.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "text/literal_search.h"
#include "text/tokenize.h"
#include "text/whitespace.h"

namespace keldrun::components {

namespace {

// ---- router ----

struct RouterRule {
  std::string route;
  std::optional<std::string> equals;
  std::optional<text::LiteralSearcher> contains;

  // A rule with neither condition set never matches, so a rule given only a `route` is inert. When
  // both are set, both must hold: equals "hi" with contains "h" matches only the exact text "hi".
  bool matches(std::string_view t) const {
    if (!equals && !contains) return false;
    if (equals && t != *equals) return false;
    if (contains && !contains->contains(t)) return false;
    return true;
  }
};

// The router reads the text of channel `from`, tries `rules` in array order, and writes the chosen
// route to `into`.
struct RouterConfig {
  std::string from;
  std::string into;
  std::string default_route;
  std::vector<RouterRule> rules;
};

// Each rule needs a string `route`. `equals` and `contains` are optional, but when present and not
// null they must be strings. Errors name the failing rule by its zero-based index. An empty array
// is accepted and yields a router that always answers the default route.
Result<std::vector<RouterRule>> read_rules(const json::Value& params) {
  constexpr std::string_view kKind = "router";
  const json::Value* rules = params.find("rules");
  if (!rules) return std::unexpected(ComponentError::missing(kKind, "rules"));
  if (!rules->is_array()) {
    return std::unexpected(ComponentError::invalid(kKind, "rules", "expected an array of rules"));
  }
  std::vector<RouterRule> out;
  const json::Array& items = rules->as_array();
  for (size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    std::string rule = "rule " + std::to_string(i);
    auto route = item["route"].get_string();
    if (!route) {
      return std::unexpected(
          ComponentError::invalid(kKind, "rules", rule + " is missing a string `route`"));
    }
    RouterRule parsed{std::string(*route), std::nullopt, std::nullopt};
    std::optional<std::string> contains;
    // Each pair points at the slot the condition fills. `contains` goes through a local string
    // first because the searcher is built from that string only once it is known to be present.
    for (auto [name, slot] : {std::pair{"equals", &parsed.equals},
                              std::pair{"contains", &contains}}) {
      const json::Value& condition = item[name];
      if (condition.is_null()) continue;
      if (!condition.is_string()) {
        return std::unexpected(ComponentError::invalid(
            kKind, "rules", rule + " `" + name + "` must be a string"));
      }
      *slot = std::string(condition.as_string());
    }
    if (contains) parsed.contains.emplace(std::move(*contains));
    out.push_back(std::move(parsed));
  }
  return out;
}

// The first matching rule in array order wins, so earlier rules shadow later ones with overlapping
// conditions. The returned view points into `cfg`, which the handler keeps alive through its
// shared pointer.
std::string_view choose_route(const RouterConfig& cfg, std::string_view text) {
  for (const RouterRule& rule : cfg.rules) {
    if (rule.matches(text)) return rule.route;
  }
  return cfg.default_route;
}

// ---- conditionalRouter ----

enum class Op { Exists, Absent, Equals, NotEquals, Contains, Gt, Lt, Gte, Lte };

// Op names match exactly and case-sensitively, so "Equals" or "GT" is rejected as unknown by
// read_branches.
std::optional<Op> op_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, Op> kOps[] = {
      {"exists", Op::Exists},       {"absent", Op::Absent},     {"equals", Op::Equals},
      {"notEquals", Op::NotEquals}, {"contains", Op::Contains}, {"gt", Op::Gt},
      {"lt", Op::Lt},               {"gte", Op::Gte},           {"lte", Op::Lte},
  };
  for (const auto& [text, op] : kOps) {
    if (text == name) return op;
  }
  return std::nullopt;
}

struct Branch {
  std::string route;
  // The field path split at its first ".": the channel, then the path inside its value.
  std::string channel;
  // This is empty when the field has no ".". `channel` then holds the whole field, as set at
  // construction in read_branches.
  std::optional<std::string> inner_path;
  Op op;
  json::Value value;
  std::string value_text;  // value_to_text of value, computed once
  std::optional<text::LiteralSearcher> contains;  // for "contains": value_text
};

struct ConditionalConfig {
  std::string into;
  std::string default_route;
  std::vector<Branch> branches;
};

// Each branch needs a string `route` and a `when` object with a string `field` and a known `op`.
// `value` is not checked. Its text form is computed once here so that branch_matches does not redo
// it on every call.
Result<std::vector<Branch>> read_branches(const json::Value& params) {
  constexpr std::string_view kKind = "conditionalRouter";
  const json::Value* branches = params.find("branches");
  if (!branches) return std::unexpected(ComponentError::missing(kKind, "branches"));
  if (!branches->is_array()) {
    return std::unexpected(
        ComponentError::invalid(kKind, "branches", "expected an array of { when, route }"));
  }
  auto invalid = [&](std::string reason) {
    return std::unexpected(ComponentError::invalid(kKind, "branches", reason));
  };
  std::vector<Branch> out;
  const json::Array& items = branches->as_array();
  for (size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    std::string branch = "branch " + std::to_string(i);
    auto route = item["route"].get_string();
    if (!route) return invalid(branch + " is missing a string `route`");
    const json::Value* when = item.find("when");
    if (!when) return invalid(branch + " is missing a `when` predicate");
    auto field = (*when)["field"].get_string();
    if (!field) return invalid(branch + " `when` is missing a string `field`");
    auto op_name = (*when)["op"].get_string();
    if (!op_name) return invalid(branch + " `when` is missing a string `op`");
    std::optional<Op> op = op_from_name(*op_name);
    if (!op) return invalid(branch + " `when` has unknown op `" + std::string(*op_name) + "`");
    const json::Value& value = (*when)["value"];
    Branch parsed{std::string(*route), std::string(*field), std::nullopt, *op, value,
                  value_to_text(value), std::nullopt};
    if (*op == Op::Contains) parsed.contains.emplace(parsed.value_text);
    // Only the first dot splits. "user.profile.age" gives channel "user" and inner path
    // "profile.age"; "score" keeps channel "score" with no inner path.
    if (size_t dot = field->find('.'); dot != std::string_view::npos) {
      parsed.channel = std::string(field->substr(0, dot));
      parsed.inner_path = std::string(field->substr(dot + 1));
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

// Both sides must convert to double, or the comparison is false. A non-numeric value therefore
// never satisfies gt, lt, gte or lte.
bool compare_numbers(Op op, const json::Value& found, const json::Value& expected) {
  std::optional<double> a = found.get_f64();
  std::optional<double> b = expected.get_f64();
  if (!a || !b) return false;
  switch (op) {
    case Op::Gt:
      return *a > *b;
    case Op::Lt:
      return *a < *b;
    case Op::Gte:
      return *a >= *b;
    case Op::Lte:
      return *a <= *b;
    default:
      return false;
  }
}

// `found` stays empty when the channel is missing or when resolve_path finds nothing at the inner
// path. Exists and Absent test only that. Equals, NotEquals and Contains compare text forms.
// NotEquals is true for a missing value.
bool branch_matches(const Branch& branch, const Channels& channels) {
  std::optional<json::Value> found;
  if (const json::Value* channel = channels.find(branch.channel)) {
    found = branch.inner_path ? resolve_path(*channel, *branch.inner_path)
                              : std::optional<json::Value>(*channel);
  }
  switch (branch.op) {
    case Op::Exists:
      return found.has_value();
    case Op::Absent:
      return !found;
    case Op::Equals:
      return found && value_to_text(*found) == branch.value_text;
    case Op::NotEquals:
      return !found || value_to_text(*found) != branch.value_text;
    case Op::Contains:
      // `contains` is set by read_branches for every Contains branch.
      return found && branch.contains->contains(value_to_text(*found));
    case Op::Gt:
    case Op::Lt:
    case Op::Gte:
    case Op::Lte:
      return found && compare_numbers(branch.op, *found, branch.value);
  }
  return false;
}

// ---- evaluator ----

enum class Metric { TokenF1, Overlap, Exact };

// `threshold` only matters when `pass_into` is set. build_evaluator defaults it to 0.5.
struct EvaluatorConfig {
  std::string expected_from;
  std::string actual_from;
  std::string into;
  Metric metric;
  std::optional<std::string> pass_into;
  double threshold;
};

// Surrounding white space is ignored, so " yes\n" and "yes" score 1.0. Any other difference scores
// 0.0.
double exact_score(std::string_view expected, std::string_view actual) {
  return text::trim(expected) == text::trim(actual) ? 1.0 : 0.0;
}

// Jaccard index of the two token sets.
double overlap_score(std::string_view expected, std::string_view actual) {
  std::vector<std::string> e = text::tokenize(expected);
  std::vector<std::string> a = text::tokenize(actual);
  std::unordered_set<std::string> left(e.begin(), e.end());
  std::unordered_set<std::string> right(a.begin(), a.end());
  // Two empty token sets count as identical, which also avoids dividing by zero. Repeated tokens
  // collapse: "b c" against "a b c d" gives common 2, union 4, so 0.5.
  if (left.empty() && right.empty()) return 1.0;
  size_t common = 0;
  for (const std::string& token : right) common += left.count(token);
  size_t all = left.size() + right.size() - common;
  return static_cast<double>(common) / static_cast<double>(all);
}

// Tokens are matched as a multiset, and each expected token can be consumed once. For expected "a
// a b" and actual "a c": common 1, precision 1/2, recall 1/3, F1 = 2·(1/6)/(5/6) = 0.4.
double token_f1_score(std::string_view expected, std::string_view actual) {
  std::vector<std::string> e = text::tokenize(expected);
  std::vector<std::string> a = text::tokenize(actual);
  // Both empty score 1.0. Only one empty scores 0.0.
  if (e.empty()) return a.empty() ? 1.0 : 0.0;
  if (a.empty()) return 0.0;
  std::unordered_map<std::string, size_t> unconsumed;
  for (std::string& token : e) ++unconsumed[std::move(token)];
  size_t common = 0;
  for (const std::string& token : a) {
    auto it = unconsumed.find(token);
    if (it != unconsumed.end() && it->second > 0) {
      --it->second;
      ++common;
    }
  }
  // With no common token, precision and recall are both zero and the formula would divide by zero.
  if (common == 0) return 0.0;
  double precision = static_cast<double>(common) / static_cast<double>(a.size());
  double recall = static_cast<double>(common) / static_cast<double>(e.size());
  return 2.0 * precision * recall / (precision + recall);
}

// The score is written to `into`. When `pass_into` is set, the boolean score >= threshold is
// written there too. If both name the same channel, the boolean replaces the score.
Update evaluate(const EvaluatorConfig& cfg, const Channels& channels) {
  std::string expected = channel_text(channels, cfg.expected_from);
  std::string actual = channel_text(channels, cfg.actual_from);
  double score = 0.0;
  switch (cfg.metric) {
    case Metric::Exact:
      score = exact_score(expected, actual);
      break;
    case Metric::Overlap:
      score = overlap_score(expected, actual);
      break;
    case Metric::TokenF1:
      score = token_f1_score(expected, actual);
      break;
  }
  Update update;
  update.insert_or_assign(cfg.into, json::Value(score));
  if (cfg.pass_into) update.insert_or_assign(*cfg.pass_into, json::Value(score >= cfg.threshold));
  return update;
}

}  // namespace

// Parameters are read and the rules are validated once, at build time. The immutable config is
// shared with the returned handler, which on each call only reads channel text and picks a route.
Result<ComponentFn> build_router(const json::Value& params) {
  constexpr std::string_view kKind = "router";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(default_route, require_string(kKind, params, "defaultRoute"));
  KELDRUN_PARAM(rules, read_rules(params));
  auto cfg = std::make_shared<const RouterConfig>(
      RouterConfig{std::move(from), std::move(into), std::move(default_route), std::move(rules)});
  // `choose_route` returns a view into `cfg`, and the JSON value is built from it before the
  // handler returns.
  return ComponentFn([cfg](const Channels& channels) {
    std::string text = channel_text(channels, cfg->from);
    return single(cfg->into, json::Value(choose_route(*cfg, text)));
  });
}

Result<ComponentFn> build_conditional_router(const json::Value& params) {
  constexpr std::string_view kKind = "conditionalRouter";
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(default_route, require_string(kKind, params, "defaultRoute"));
  KELDRUN_PARAM(branches, read_branches(params));
  auto cfg = std::make_shared<const ConditionalConfig>(
      ConditionalConfig{std::move(into), std::move(default_route), std::move(branches)});
  // Branches are tried in array order, and the first whose predicate holds sets the route. If none
  // holds, `defaultRoute` is written.
  return ComponentFn([cfg](const Channels& channels) {
    for (const Branch& branch : cfg->branches) {
      if (branch_matches(branch, channels)) return single(cfg->into, json::Value(branch.route));
    }
    return single(cfg->into, json::Value(cfg->default_route));
  });
}

// `metric` defaults to "tokenF1" and `threshold` to 0.5. A metric name other than the three exact,
// case-sensitive spellings fails the build rather than failing at run time.
Result<ComponentFn> build_evaluator(const json::Value& params) {
  constexpr std::string_view kKind = "evaluator";
  KELDRUN_PARAM(expected_from, require_string(kKind, params, "expectedFrom"));
  KELDRUN_PARAM(actual_from, require_string(kKind, params, "actualFrom"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(metric_name, optional_string(kKind, params, "metric"));
  KELDRUN_PARAM(pass_into, optional_string(kKind, params, "passInto"));
  KELDRUN_PARAM(threshold, optional_f64(kKind, params, "threshold"));
  std::string name = metric_name.value_or("tokenF1");
  Metric metric;
  if (name == "tokenF1") {
    metric = Metric::TokenF1;
  } else if (name == "overlap") {
    metric = Metric::Overlap;
  } else if (name == "exact") {
    metric = Metric::Exact;
  } else {
    return std::unexpected(ComponentError::invalid(
        kKind, "metric",
        "expected \"tokenF1\", \"overlap\" or \"exact\", got \"" + name + "\""));
  }
  auto cfg = std::make_shared<const EvaluatorConfig>(
      EvaluatorConfig{std::move(expected_from), std::move(actual_from), std::move(into), metric,
                      std::move(pass_into), threshold.value_or(0.5)});
  // Every call rereads both channels, so the score follows the channel values at call time.
  return ComponentFn([cfg](const Channels& channels) { return evaluate(*cfg, channels); });
}

}  // namespace keldrun::components

#undef KELDRUN_PARAM
