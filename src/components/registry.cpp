/*
 * Connects kind names to their builders through a fixed table and exposes the catalogue. The kind
 * list comes from component_specs(). buildable_kinds() keeps only the kinds that have a table row.
 * build_component looks up a builder and runs it. ComponentRegistry::build_handler wraps the built
 * function as a synchronous node handler.
 */
#include "components/registry.h"

#include <utility>

#include "components/basic_kinds.h"
#include "components/catalog.h"
#include "components/document_list.h"
#include "components/prompt_output.h"
#include "components/retrieval.h"
#include "components/routing_evaluation.h"
#include "components/text_processing.h"

namespace keldrun::components {
namespace {

// One table entry: an exact kind name and the function that validates params and builds that
// component.
struct BuilderRow {
  std::string_view kind;
  Builder build;
};

// One row per kind that is built; a kind without a row is not offered.
constexpr BuilderRow kBuilders[] = {
    {"textCleaner", build_text_cleaner},
    {"htmlToText", build_html_to_text},
    {"truncator", build_truncator},
    {"listJoiner", build_list_joiner},
    {"retriever", build_retriever},
    {"semanticRetriever", build_semantic_retriever},
    {"reranker", build_reranker},
    {"bm25Retriever", build_bm25_retriever},
    {"keywordRetriever", build_keyword_retriever},
    {"mergeRanker", build_merge_ranker},
    {"metadataFilter", build_metadata_filter},
    {"deduplicator", build_deduplicator},
    {"documentJoiner", build_document_joiner},
    {"documentWriter", build_document_writer},
    {"promptBuilder", build_prompt_builder},
    {"jsonValidator", build_json_validator},
    {"outputParser", build_output_parser},
    {"answerBuilder", build_answer_builder},
    {"fieldMapper", build_field_mapper},
    {"fieldExtractor", build_field_extractor},
    {"chatMessageBuilder", build_chat_message_builder},
    {"csvParser", build_csv_parser},
    {"documentSplitter", build_document_splitter},
    {"sentenceWindowSplitter", build_sentence_window_splitter},
    {"regexExtractor", build_regex_extractor},
    {"languageDetector", build_language_detector},
    {"router", build_router},
    {"conditionalRouter", build_conditional_router},
    {"evaluator", build_evaluator},
    {"councilAnonymize", build_council_anonymize},
    {"councilAggregate", build_council_aggregate},
};

// Linear scan with exact, case-sensitive comparison; the first matching row wins, and nullptr
// means no builder.
Builder find_builder(std::string_view kind) {
  for (const BuilderRow& row : kBuilders) {
    if (row.kind == kind) return row.build;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> component_kinds() {
  // The kind list is the description table's kind column, so the two cannot disagree.
  static const std::vector<std::string_view> kinds = [] {
    std::vector<std::string_view> out;
    for (const ComponentSpec& spec : component_specs()) out.push_back(spec.kind);
    return out;
  }();
  return kinds;
}

std::vector<std::string_view> buildable_kinds() {
  std::vector<std::string_view> out;
  // A kind with a table row but no spec entry is not listed here; the order follows
  // component_kinds().
  for (std::string_view kind : component_kinds()) {
    if (find_builder(kind) != nullptr) out.push_back(kind);
  }
  return out;
}

Result<ComponentFn> build_component(std::string_view kind, const json::Value& params) {
  Builder build = find_builder(kind);
  if (build == nullptr) return std::unexpected(ComponentError::unknown_kind(kind));
  // Parameter errors come from the builder itself and pass through unchanged.
  return build(params);
}

Result<runtime::SharedNodeHandler> ComponentRegistry::build_handler(std::string_view kind,
                                                                    const json::Value& params) {
  // The component is built once, here, and the handler reuses the same function for every call.
  auto fn = build_component(kind, params);
  if (!fn) return std::unexpected(std::move(fn.error()));
  return runtime::sync_handler([fn = std::move(*fn)](graph::GraphState state) {
    // The state's channels are read, and the component's update becomes the node's output.
    return runtime::NodeOutput::update(fn(state.channels));
  });
}

}  // namespace keldrun::components
