/*
 * Runs the graph-file pipeline in stages and stops at the first that fails, recording the failure
 * as a DslError of that stage's kind. Only the error diagnostics of the tree check block
 * compilation. The JSON entry point flattens either outcome to text.
 */
#include "dsl/compile.h"

#include "dsl/ast.h"
#include "dsl/transform.h"
#include "dsl/yaml_reader.h"

namespace keldrun::dsl {

std::string DslError::to_string() const {
  std::string out;
  switch (kind) {
    case Kind::Parse:
      return "failed to parse graph YAML: " + parse_message;
    case Kind::Validation:
      out = "graph DSL validation failed: ";
      // Messages are joined with "; " in the validator's order, each carrying its location.
      for (size_t i = 0; i < diagnostics.size(); ++i) {
        if (i > 0) out += "; ";
        out += dsl::to_string(diagnostics[i]);
      }
      return out;
    case Kind::Structural:
      out = "graph structural validation failed: ";
      for (size_t i = 0; i < structural.size(); ++i) {
        if (i > 0) out += "; ";
        out += structural[i].message;
      }
      return out;
  }
  return out;
}

std::expected<graph::GraphDefinition, DslError> compile_graph_yaml(std::string_view yaml) {
  auto document = read_yaml(yaml);
  if (!document) {
    DslError err;
    err.kind = DslError::Kind::Parse;
    err.parse_message = std::move(document.error().message);
    return std::unexpected(std::move(err));
  }
  GraphAst ast = build_graph_ast(*document, kSourceName);

  std::vector<Diagnostic> errors;
  // Warnings such as the missing-recursion-limit cycle notice are discarded here and never reach
  // the caller.
  for (Diagnostic& d : validate_graph_ast(ast)) {
    if (d.severity == Severity::Error) errors.push_back(std::move(d));
  }
  if (!errors.empty()) {
    DslError err;
    err.kind = DslError::Kind::Validation;
    err.diagnostics = std::move(errors);
    return std::unexpected(std::move(err));
  }

  // The transform cannot fail, so structural checking of the finished definition is the last gate.
  graph::GraphDefinition def = transform_graph(ast);
  if (auto structural = graph::validate_graph(def); !structural.empty()) {
    DslError err;
    err.kind = DslError::Kind::Structural;
    err.structural = std::move(structural);
    return std::unexpected(std::move(err));
  }
  return def;
}

std::expected<std::string, std::string> compile_graph_yaml_json(std::string_view yaml) {
  auto def = compile_graph_yaml(yaml);
  if (!def) return std::unexpected(def.error().to_string());
  return graph::to_json(*def);
}

}  // namespace keldrun::dsl
