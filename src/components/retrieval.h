// Retrieval and ranking kinds: retriever, semanticRetriever, reranker (embedding based),
// bm25Retriever, keywordRetriever (lexical, over a configured document list) and mergeRanker
// (reciprocal-rank fusion).
#pragma once

#include "components/component.h"
#include "json/value.h"

namespace keldrun::components {

Result<ComponentFn> build_retriever(const json::Value& params);
Result<ComponentFn> build_semantic_retriever(const json::Value& params);
Result<ComponentFn> build_reranker(const json::Value& params);
Result<ComponentFn> build_bm25_retriever(const json::Value& params);
Result<ComponentFn> build_keyword_retriever(const json::Value& params);
Result<ComponentFn> build_merge_ranker(const json::Value& params);

}  // namespace keldrun::components
