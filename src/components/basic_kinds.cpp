/*
 * Builds the runtime functions of four component kinds from their JSON parameters. Each builder
 * reads its parameters one at a time and returns the first error it meets, so later parameters go
 * unchecked once one fails. The checked values go into an immutable Config owned by a shared_ptr
 * and captured by the returned ComponentFn, so every copy of the function shares one
 * configuration. At run time each function reads its source channel or channels, transforms the
 * text or lists, and returns a single channel named by into.
 */
#include "components/basic_kinds.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "text/case_mapping.h"
#include "text/chars.h"
#include "text/whitespace.h"

namespace keldrun::components {
namespace {

// Builds a new string in one pass instead of editing in place, so each byte is copied once; the
// search resumes after the matched span, so inserted text is never searched again. Returns without
// copying when from does not occur at all.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  while (at != std::string::npos) {
    out.append(text, last, at - last);
    out.append(to);
    last = at + from.size();
    at = text.find(from, last);
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
}

}  // namespace

Result<ComponentFn> build_html_to_text(const json::Value& params) {
  constexpr std::string_view kName = "htmlToText";
  auto from = require_string(kName, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  struct Config {
    std::string from, into;
  };
  auto cfg = std::make_shared<const Config>(Config{std::move(*from), std::move(*into)});
  return ComponentFn([cfg](const Channels& channels) {
    // Tags are stripped before entities are decoded, so an encoded "&lt;b&gt;" survives as the
    // literal text "<b>" instead of being removed as a tag.
    std::string text = strip_html_tags(channel_text(channels, cfg->from));
    // "&amp;" goes last so that "&amp;lt;" becomes "&lt;", not "<".
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&amp;", "&");
    return single(cfg->into, json::Value(text));
  });
}

Result<ComponentFn> build_text_cleaner(const json::Value& params) {
  constexpr std::string_view kName = "textCleaner";
  auto from = require_string(kName, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  // Each flag defaults to false, so a textCleaner given only from and into writes the text
  // unchanged.
  auto lowercase = optional_bool(kName, params, "lowercase", false);
  if (!lowercase) return std::unexpected(lowercase.error());
  auto strip_html = optional_bool(kName, params, "stripHtml", false);
  if (!strip_html) return std::unexpected(strip_html.error());
  auto collapse = optional_bool(kName, params, "collapseWhitespace", false);
  if (!collapse) return std::unexpected(collapse.error());
  auto trim = optional_bool(kName, params, "trim", false);
  if (!trim) return std::unexpected(trim.error());
  struct Config {
    std::string from, into;
    bool lowercase, strip_html, collapse, trim;
  };
  auto cfg = std::make_shared<const Config>(
      Config{std::move(*from), std::move(*into), *lowercase, *strip_html, *collapse, *trim});
  return ComponentFn([cfg](const Channels& channels) {
    std::string text = channel_text(channels, cfg->from);
    // The steps run in this fixed order whatever order the parameters were given in: strip tags,
    // lower-case, collapse, trim.
    if (cfg->strip_html) text = strip_html_tags(text);
    if (cfg->lowercase) text = text::to_lower(text);
    if (cfg->collapse) {
      std::string joined;
      joined.reserve(text.size());
      // Collapsing rebuilds the text from the pieces split_whitespace yields, with exactly one
      // space between neighbours and none before the first.
      for (std::string_view piece : text::split_whitespace(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
      }
      text = std::move(joined);
    }
    if (cfg->trim) text = std::string(text::trim(text));
    return single(cfg->into, json::Value(text));
  });
}

Result<ComponentFn> build_truncator(const json::Value& params) {
  constexpr std::string_view kName = "truncator";
  auto from = require_string(kName, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  // maxChars counts characters as text::char_count does, not bytes, and the ellipsis is counted
  // the same way.
  auto max_chars = require_usize(kName, params, "maxChars");
  if (!max_chars) return std::unexpected(max_chars.error());
  auto ellipsis = optional_string(kName, params, "ellipsis");
  if (!ellipsis) return std::unexpected(ellipsis.error());
  struct Config {
    std::string from, into;
    size_t max_chars;
    std::string ellipsis;
    size_t ellipsis_chars;
  };
  // Without an ellipsis parameter the default text is used; its character count is computed once
  // here instead of on every call.
  std::string e = ellipsis->value_or("\u2026");
  size_t e_chars = text::char_count(e);
  auto cfg = std::make_shared<const Config>(
      Config{std::move(*from), std::move(*into), *max_chars, std::move(e), e_chars});
  return ComponentFn([cfg](const Channels& channels) {
    std::string text = channel_text(channels, cfg->from);
    // Example: with maxChars 12 and ellipsis "...", "A rather long sentence" (22 characters) keeps
    // a 9-character prefix and becomes "A rather ..."; a text of 12 characters or fewer passes
    // unchanged.
    if (text::char_count(text) > cfg->max_chars) {
      if (cfg->ellipsis_chars < cfg->max_chars) {
        std::string cut(text::char_prefix(text, cfg->max_chars - cfg->ellipsis_chars));
        cut += cfg->ellipsis;
        text = std::move(cut);
      } else {
        text = std::string(text::char_prefix(text, cfg->max_chars));
      }
    }
    return single(cfg->into, json::Value(text));
  });
}

Result<ComponentFn> build_list_joiner(const json::Value& params) {
  constexpr std::string_view kName = "listJoiner";
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto mode_param = optional_string(kName, params, "mode");
  if (!mode_param) return std::unexpected(mode_param.error());
  enum class Mode { Concat, Union, Interleave };
  // The mode is resolved at build time, so an unknown value fails when the component is built, not
  // when it runs, and it is reported before fromChannels is checked.
  std::string mode_text = mode_param->value_or("concat");
  Mode mode;
  if (mode_text == "concat") {
    mode = Mode::Concat;
  } else if (mode_text == "union") {
    mode = Mode::Union;
  } else if (mode_text == "interleave") {
    mode = Mode::Interleave;
  } else {
    return std::unexpected(ComponentError::invalid(
        kName, "mode",
        "expected \"concat\", \"union\" or \"interleave\", got \"" + mode_text + "\""));
  }
  auto from_channels = require_string_array(kName, params, "fromChannels");
  if (!from_channels) return std::unexpected(from_channels.error());
  struct Config {
    std::string into;
    Mode mode;
    std::vector<std::string> from_channels;
  };
  auto cfg = std::make_shared<const Config>(
      Config{std::move(*into), mode, std::move(*from_channels)});
  return ComponentFn([cfg](const Channels& channels) {
    std::vector<json::Array> lists;
    lists.reserve(cfg->from_channels.size());
    for (const std::string& name : cfg->from_channels) lists.push_back(channel_array(channels, name));
    json::Array out;
    if (cfg->mode == Mode::Interleave) {
      // Each round visits only the lists that still have elements, and a list leaves the
      // round robin once it runs out: one long list beside many short ones then costs the
      // size of the output, not the long list's length times the number of lists.
      size_t total = 0;
      std::vector<const json::Array*> live;
      live.reserve(lists.size());
      for (const json::Array& list : lists) {
        total += list.size();
        if (!list.empty()) live.push_back(&list);
      }
      out.reserve(total);
      // Example: a = [1,2,3] and b = ["x"] give 1 and "x" in round 0, after which b leaves; then 2
      // and 3 in the next rounds, so the output is [1,"x",2,3].
      for (size_t r = 0; !live.empty(); ++r) {
        size_t kept = 0;
        for (const json::Array* list : live) {
          out.push_back((*list)[r]);
          // A list stays for the next round only if it has an element at r + 1; kept never passes
          // the read position, so compacting live in place keeps the lists in their original
          // order.
          if (r + 1 < list->size()) live[kept++] = list;
        }
        live.resize(kept);
      }
    } else {
      // Concat appends whole lists in fromChannels order; union then passes the concatenation to
      // dedupe_array with no key, so whole items are compared.
      for (const json::Array& list : lists) out.insert(out.end(), list.begin(), list.end());
      if (cfg->mode == Mode::Union) out = dedupe_array(out, std::nullopt);
    }
    return single(cfg->into, json::Value(std::move(out)));
  });
}

}  // namespace keldrun::components
