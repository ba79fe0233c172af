/*
 * Builds the human-readable text of a component build error and offers one factory per error kind.
 * Each factory fills only the fields its kind's message uses and leaves the others empty.
 */
#include "components/component.h"

namespace keldrun::components {

std::string ComponentError::message() const {
  switch (kind) {
    case Kind::UnknownKind:
      return "unknown component kind: " + component;
    case Kind::MissingParam:
      return "component " + component + ": missing required param `" + param + "`";
    case Kind::InvalidParam:
      return "component " + component + ": param `" + param + "` is invalid: " + reason;
  }
  // Reached only for a kind value outside the three enumerators, which yields an empty message.
  return {};
}

// The unknown text goes in component, so message() prints it after "unknown component kind: " and
// param and reason stay empty.
ComponentError ComponentError::unknown_kind(std::string_view kind) {
  return ComponentError{Kind::UnknownKind, std::string(kind), {}, {}};
}

ComponentError ComponentError::missing(std::string_view component, std::string_view param) {
  return ComponentError{Kind::MissingParam, std::string(component), std::string(param), {}};
}

ComponentError ComponentError::invalid(std::string_view component, std::string_view param,
                                       std::string_view reason) {
  return ComponentError{Kind::InvalidParam, std::string(component), std::string(param),
                        std::string(reason)};
}

}  // namespace keldrun::components
