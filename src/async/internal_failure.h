// A broken internal invariant: a poisoned lock, an executor that can make no progress.
//
// Everything else in the engine reports errors as values; this exception is the one way a call
// stops abnormally. The Python binding turns it into the module's internal-failure exception.
#pragma once

#include <stdexcept>

namespace keldrun::async {

class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace keldrun::async
