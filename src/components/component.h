// What every component kind shares: the build error, the configured component, and the
// signature of a kind's builder.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace keldrun::components {

// The error of building a component from its parameters.
struct ComponentError {
  enum class Kind { UnknownKind, MissingParam, InvalidParam };
  Kind kind;
  std::string component;  // the kind name (for UnknownKind: the unknown kind text)
  std::string param;
  std::string reason;
  // "unknown component kind: {}", "component {}: missing required param `{}`",
  // "component {}: param `{}` is invalid: {}".
  std::string message() const;

  static ComponentError unknown_kind(std::string_view kind);
  static ComponentError missing(std::string_view component, std::string_view param);
  static ComponentError invalid(std::string_view component, std::string_view param,
                                std::string_view reason);
};

template <class T>
using Result = std::expected<T, ComponentError>;

// A run's channel map, and a channel update (both sorted by channel name).
using Channels = json::Object;
using Update = json::Object;

// A configured component: reads channels, returns its update. Immutable once built and safe to
// call concurrently; parameters and precomputed tables live in what the function captures
// (through shared pointers).
using ComponentFn = std::function<Update(const Channels&)>;

// The builder of one kind: validates the parameters (in the kind's documented order, the first
// failing one reported) and precomputes whatever depends only on them.
using Builder = Result<ComponentFn> (*)(const json::Value& params);

}  // namespace keldrun::components
