#include "dsl/validate.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "text/whitespace.h"

namespace keldrun::dsl {

namespace {

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  out += s;
  out += '\'';
  return out;
}

// Depth-first search over the successor lists from each node in turn, sharing the on-path and
// finished marks across starts. Ids are numbered once so that the search itself does no hashing;
// it is iterative, so that a long chain of nodes cannot exhaust the stack.
bool has_cycle(const GraphAst& ast) {
  std::unordered_map<std::string_view, uint32_t> index;
  std::vector<std::vector<uint32_t>> successors;
  auto number = [&](std::string_view id) {
    auto [it, inserted] = index.try_emplace(id, static_cast<uint32_t>(successors.size()));
    if (inserted) successors.emplace_back();
    return it->second;
  };
  std::vector<uint32_t> starts;
  starts.reserve(ast.nodes.size());
  for (const NodeAst& n : ast.nodes) starts.push_back(number(n.id));
  for (const EdgeAst& e : ast.edges) {
    uint32_t from = number(e.from);
    uint32_t to = number(e.to);
    successors[from].push_back(to);
  }

  enum Mark : uint8_t { kUnvisited, kOnPath, kFinished };
  std::vector<Mark> marks(successors.size(), kUnvisited);
  std::vector<std::pair<uint32_t, size_t>> stack;  // id, next successor to visit
  for (uint32_t start : starts) {
    if (marks[start] != kUnvisited) continue;
    marks[start] = kOnPath;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      auto& [id, next] = stack.back();
      if (next == successors[id].size()) {
        marks[id] = kFinished;
        stack.pop_back();
        continue;
      }
      uint32_t succ = successors[id][next++];
      if (marks[succ] == kOnPath) return true;
      if (marks[succ] == kFinished) continue;
      marks[succ] = kOnPath;
      stack.emplace_back(succ, 0);
    }
  }
  return false;
}

}  // namespace

std::string to_string(const Diagnostic& d) { return d.message + " (" + to_string(d.loc) + ")"; }

std::vector<Diagnostic> validate_graph_ast(const GraphAst& ast) {
  std::vector<Diagnostic> out;
  auto error = [&](std::string message, const Loc& loc) {
    out.push_back(Diagnostic{std::move(message), loc, Severity::Error});
  };

  std::unordered_set<std::string_view> ids;
  for (const NodeAst& n : ast.nodes) ids.insert(n.id);

  if (!ids.contains(ast.entry_node_id)) {
    error("Entry node " + quoted(ast.entry_node_id) + " does not exist.", ast.loc);
  }

  for (const EdgeAst& e : ast.edges) {
    if (!ids.contains(e.from) || !ids.contains(e.to)) {
      error("Edge " + quoted(e.id) + " references unknown nodes.", e.loc);
    }
    if (e.condition && text::trim(e.condition->expr).empty()) {
      error("Edge " + quoted(e.id) + " has an empty condition.", e.condition->loc);
    }
  }

  for (const NodeAst& n : ast.nodes) {
    if (n.kind != graph::NodeType::Subgraph) continue;
    if (!n.graph) {
      error("Subgraph node " + quoted(n.id) + " requires a graph reference.", n.loc);
    } else if (!is_valid_semver(n.graph->version)) {
      // Unreachable for trees walked from text (the reference parser drops such versions), but a
      // tree built in code can carry one.
      error("Subgraph ref version " + quoted(n.graph->version) + " is invalid semver.", n.loc);
    }
  }

  if (!ast.recursion_limit && has_cycle(ast)) {
    out.push_back(Diagnostic{"Graph contains cycles but recursionLimit is missing.", ast.loc,
                             Severity::Warning});
  }
  return out;
}

}  // namespace keldrun::dsl
