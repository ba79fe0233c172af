// YAML reading and the graph-language compiler: any text compiles or fails with a message, and
// a compiled definition passes structural validation with no error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sdk/facade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldrun;
  auto compiled = sdk::compile_graph_yaml(fuzz::text_of(data, size));
  if (!compiled) {
    if (compiled.error().empty()) fuzz::fail("a compile error without a message");
    return 0;
  }
  auto errors = sdk::validate_graph_json(*compiled);
  if (!errors)
    fuzz::fail("the compiled definition does not read back", *compiled + "\n" + errors.error());
  if (*errors != "[]")
    fuzz::fail("the compiled definition has validation errors", *compiled + "\n" + *errors);
  return 0;
}
