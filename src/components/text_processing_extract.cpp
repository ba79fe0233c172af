// regexExtractor (literal, optionally anchored matches) and languageDetector (stop-word counts).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "components/text_processing.h"
#include "text/literal_search.h"
#include "text/tokenize.h"

namespace keldrun::components {

namespace {

// ---- regexExtractor ----

// Despite the kind's name the pattern is a literal with two optional anchors, so matching is
// plain substring search, linear in the text whatever the pattern.
using text::LiteralSearcher;

// Which ends of the text the literal must touch, from a leading "^" and a trailing "$" on the
// pattern.
enum class Anchoring { None, Start, End, Both };

// Built once per component and shared, read-only, by every call of the returned function.
struct RegexConfig {
  std::string from;
  std::string into;
  bool all;
  // False when no text can ever match: a capture group above 0 was asked for, or the pattern
  // is nothing but anchors.
  bool can_match;
  Anchoring anchoring;
  LiteralSearcher core;
};

// Gives the number of matches. An anchored pattern is a single whole-text check, so it gives at
// most 1 even when all is set.
size_t count_matches(const RegexConfig& cfg, std::string_view text) {
  if (!cfg.can_match) return 0;
  std::string_view core = cfg.core.needle();
  switch (cfg.anchoring) {
    case Anchoring::Both:
      // Both anchors: the text must equal the literal exactly. For "^ab$", "ab" matches and "abc"
      // does not.
      return text == core ? 1 : 0;
    case Anchoring::Start:
      return text.starts_with(core) ? 1 : 0;
    case Anchoring::End:
      return text.ends_with(core) ? 1 : 0;
    case Anchoring::None:
      break;
  }
  // The second argument is the text's length when all is set, since a non-empty literal cannot
  // match at more positions than that. Otherwise it is 1, because only presence is used.
  return cfg.core.count(text, cfg.all ? text.size() : 1);
}

// ---- languageDetector ----

struct Language {
  std::string_view code;
  std::array<std::string_view, 8> words;
};

// Table order decides ties.
constexpr std::array<Language, 5> kLanguages{{
    {"en", {"the", "and", "is", "of", "to", "in", "that", "it"}},
    {"fr", {"le", "la", "les", "et", "est", "un", "une", "des"}},
    {"es", {"el", "la", "los", "y", "es", "un", "una", "de"}},
    {"de", {"der", "die", "das", "und", "ist", "ein", "eine", "nicht"}},
    {"it", {"il", "la", "che", "di", "e", "un", "una", "per"}},
}};

struct LanguageConfig {
  std::string from;
  std::string into;
  std::optional<std::string> confidence_into;
};

// Scores each language by how many tokens equal one of its stop words. The best score wins, and
// "und" is given when nothing scored.
Update detect_language(const LanguageConfig& cfg, const Channels& channels) {
  std::array<uint64_t, kLanguages.size()> scores{};
  for (const std::string& token : text::tokenize(channel_text(channels, cfg.from))) {
    if (token.size() > 5) continue;  // longer than every stop word
    for (size_t l = 0; l < kLanguages.size(); ++l) {
      for (std::string_view word : kLanguages[l].words) {
        // The break leaves only this language's word list. A token shared by several languages,
        // such as "la", scores in each of them.
        if (token == word) {
          ++scores[l];
          break;
        }
      }
    }
  }
  uint64_t total = 0;
  size_t best = 0;
  for (size_t l = 0; l < scores.size(); ++l) {
    total += scores[l];
    // Strict ">" keeps the earlier language on a tie. For tokens la, casa, es: fr 1, es 2, it 1,
    // so "es" wins with confidence 2/4 = 0.5.
    if (scores[l] > scores[best]) best = l;
  }
  Update update;
  update.insert_or_assign(cfg.into,
                          json::Value(scores[best] > 0 ? kLanguages[best].code : "und"));
  if (cfg.confidence_into) {
    double confidence =
        total == 0 ? 0.0 : static_cast<double>(scores[best]) / static_cast<double>(total);
    update.insert_or_assign(*cfg.confidence_into, json::Value(confidence));
  }
  return update;
}

}  // namespace

Result<ComponentFn> build_regex_extractor(const json::Value& params) {
  constexpr std::string_view kKind = "regexExtractor";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(pattern, require_string(kKind, params, "pattern"));
  KELDRUN_PARAM(group, optional_usize(kKind, params, "group"));
  KELDRUN_PARAM(all, optional_bool(kKind, params, "all", false));
  if (pattern.empty()) {
    return std::unexpected(ComponentError::invalid(kKind, "pattern", "must not be empty"));
  }
  // "^" and "$" are stripped one each, from the start and the end only. Any other "^", "$" or
  // regex syntax stays literal text.
  std::string_view core = pattern;
  bool start = core.starts_with('^');
  if (start) core.remove_prefix(1);
  bool end = core.ends_with('$');
  if (end) core.remove_suffix(1);
  Anchoring anchoring = start && end ? Anchoring::Both
                        : start      ? Anchoring::Start
                        : end        ? Anchoring::End
                                     : Anchoring::None;
  // A pattern of only anchors, such as "^", "$" or "^$", leaves an empty core and never matches.
  // So does any group other than 0.
  bool can_match = group.value_or(0) == 0 && !core.empty();
  auto cfg = std::make_shared<const RegexConfig>(
      RegexConfig{std::move(from), std::move(into), all, can_match, anchoring,
                  LiteralSearcher(std::string(core))});
  return ComponentFn([cfg](const Channels& channels) {
    size_t matches = count_matches(*cfg, channel_text(channels, cfg->from));
    json::Value match(cfg->core.needle());
    // With all, the output is an array holding the literal once per match, without anchors.
    // Otherwise it is the literal or null.
    if (cfg->all) return single(cfg->into, json::Value(json::Array(matches, match)));
    return single(cfg->into, matches > 0 ? match : json::Value());
  });
}

// The detector needs no checks beyond its parameters; confidenceInto is written only when given.
Result<ComponentFn> build_language_detector(const json::Value& params) {
  constexpr std::string_view kKind = "languageDetector";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(confidence_into, optional_string(kKind, params, "confidenceInto"));
  auto cfg = std::make_shared<const LanguageConfig>(
      LanguageConfig{std::move(from), std::move(into), std::move(confidence_into)});
  return ComponentFn(
      [cfg](const Channels& channels) { return detect_language(*cfg, channels); });
}

}  // namespace keldrun::components

#undef KELDRUN_PARAM
