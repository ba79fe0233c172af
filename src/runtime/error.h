// Errors that end a run call (as opposed to a run that ends "failed", which is a result).
#pragma once

#include <string>
#include <string_view>

namespace keldrun::runtime {

struct RuntimeError {
  enum class Kind {
    NodeNotDeclared,         // node id
    HandlerNotRegistered,    // node id
    CheckpointMissing,       // run id
    CheckpointNotFound,      // checkpoint id, run id
    RecursionLimitExceeded,  // run id
    SubgraphNodeInvalid,     // node id
    SubgraphNotRegistered,   // subgraph id
    SubgraphFailed,          // subgraph id
  };

  Kind kind;
  std::string subject;  // the id the error is about
  std::string run_id;   // CheckpointNotFound only

  static RuntimeError node_not_declared(std::string node_id);
  static RuntimeError handler_not_registered(std::string node_id);
  static RuntimeError checkpoint_missing(std::string run_id);
  static RuntimeError checkpoint_not_found(std::string checkpoint_id, std::string run_id);
  static RuntimeError recursion_limit_exceeded(std::string run_id);
  static RuntimeError subgraph_node_invalid(std::string node_id);
  static RuntimeError subgraph_not_registered(std::string subgraph_id);
  static RuntimeError subgraph_failed(std::string subgraph_id);

  // The display text, for example "no node handler registered for 'a'".
  std::string message() const;

  bool operator==(const RuntimeError&) const = default;
};

}  // namespace keldrun::runtime
