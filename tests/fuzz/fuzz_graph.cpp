// Graph validation over any text: a definition that reads gives a JSON array of errors, each
// with a code, a message and a path of one element.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json/reader.h"
#include "sdk/facade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldrun;
  auto result = sdk::validate_graph_json(fuzz::text_of(data, size));
  if (!result) {
    if (result.error().empty()) fuzz::fail("a read error without a message");
    return 0;
  }
  auto errors = json::parse(*result);
  if (!errors || !errors->is_array()) fuzz::fail("the errors are not a JSON array", *result);
  for (const json::Value& e : errors->as_array()) {
    if (!e["code"].is_string() || !e["message"].is_string() || !e["path"].is_array() ||
        e["path"].size() != 1) {
      fuzz::fail("an error record of the wrong shape", *result);
    }
  }
  return 0;
}
