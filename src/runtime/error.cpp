/*
 * Builds RuntimeError values through one factory per kind. Each factory stores the id the error is
 * about, plus the run id for a checkpoint that is not found. Each kind's message is rendered with
 * its ids wrapped in single quotes.
 */
#include "runtime/error.h"

#include <utility>

namespace keldrun::runtime {

namespace {
// Joins the pieces with the id in single quotes: ("node ", "a", " is not declared in graph") gives
// "node 'a' is not declared in graph". The reserve counts the two quote characters.
std::string quoted(std::string_view before, std::string_view id, std::string_view after) {
  std::string s;
  s.reserve(before.size() + id.size() + after.size() + 2);
  s.append(before).append("'").append(id).append("'").append(after);
  return s;
}
}  // namespace

RuntimeError RuntimeError::node_not_declared(std::string node_id) {
  return {Kind::NodeNotDeclared, std::move(node_id), {}};
}
RuntimeError RuntimeError::handler_not_registered(std::string node_id) {
  return {Kind::HandlerNotRegistered, std::move(node_id), {}};
}
RuntimeError RuntimeError::checkpoint_missing(std::string run_id) {
  return {Kind::CheckpointMissing, std::move(run_id), {}};
}
RuntimeError RuntimeError::checkpoint_not_found(std::string checkpoint_id, std::string run_id) {
  return {Kind::CheckpointNotFound, std::move(checkpoint_id), std::move(run_id)};
}
RuntimeError RuntimeError::recursion_limit_exceeded(std::string run_id) {
  return {Kind::RecursionLimitExceeded, std::move(run_id), {}};
}
RuntimeError RuntimeError::subgraph_node_invalid(std::string node_id) {
  return {Kind::SubgraphNodeInvalid, std::move(node_id), {}};
}
RuntimeError RuntimeError::subgraph_not_registered(std::string subgraph_id) {
  return {Kind::SubgraphNotRegistered, std::move(subgraph_id), {}};
}
RuntimeError RuntimeError::subgraph_failed(std::string subgraph_id) {
  return {Kind::SubgraphFailed, std::move(subgraph_id), {}};
}

std::string RuntimeError::message() const {
  switch (kind) {
    case Kind::NodeNotDeclared:
      return quoted("node ", subject, " is not declared in graph");
    case Kind::HandlerNotRegistered:
      return quoted("no node handler registered for ", subject, "");
    case Kind::CheckpointMissing:
      return quoted("no checkpoint found for run ", subject, "");
    case Kind::CheckpointNotFound:
      // The inner call quotes the run id and becomes the tail of the outer one, so "c1" and "r1"
      // give "checkpoint 'c1' not found for run 'r1'".
      return quoted("checkpoint ", subject, quoted(" not found for run ", run_id, ""));
    case Kind::RecursionLimitExceeded:
      return quoted("recursion limit exceeded for run ", subject, "");
    case Kind::SubgraphNodeInvalid:
      return quoted("subgraph node ", subject,
                    " has no subgraphId / the subgraph is not registered");
    case Kind::SubgraphNotRegistered:
      return quoted("subgraph ", subject, " is not registered with the runtime");
    case Kind::SubgraphFailed:
      return quoted("subgraph ", subject, " failed");
  }
  // Reached only for a kind value outside the listed enumerators, which yields an empty message.
  return {};
}

}  // namespace keldrun::runtime
