// Kinds over lists of items held in channels: metadataFilter, deduplicator, documentJoiner,
// documentWriter. Items may be any JSON values.
#pragma once

#include "components/component.h"
#include "json/value.h"

namespace keldrun::components {

Result<ComponentFn> build_metadata_filter(const json::Value& params);
Result<ComponentFn> build_deduplicator(const json::Value& params);
Result<ComponentFn> build_document_joiner(const json::Value& params);
Result<ComponentFn> build_document_writer(const json::Value& params);

}  // namespace keldrun::components
