// run_component over every kind: the first byte picks the kind, the rest up to the first NUL
// byte is the parameters' JSON and what follows it the channels' JSON. Every call returns an
// update object or an error message, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/registry.h"
#include "fuzz_check.h"
#include "json/reader.h"
#include "sdk/run_component.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldrun;
  if (size == 0) return 0;
  const auto kinds = components::component_kinds();
  const std::string_view kind = kinds[data[0] % kinds.size()];
  std::string_view rest = fuzz::text_of(data + 1, size - 1);
  const size_t cut = rest.find('\0');
  std::string_view params = rest.substr(0, cut);
  std::string_view channels =
      cut == std::string_view::npos ? std::string_view("{}") : rest.substr(cut + 1);
  auto result = sdk::run_component(kind, params, channels);
  if (!result) {
    if (result.error().empty()) fuzz::fail("an error without a message", kind);
    return 0;
  }
  auto update = json::parse(*result);
  if (!update || !update->is_object()) fuzz::fail("the update is not a JSON object", *result);
  return 0;
}
