// The JSON reader and writer: whatever reads must write a text that reads back to an equal
// value and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldrun;
  auto value = json::parse(fuzz::text_of(data, size));
  if (!value) {
    if (value.error().message.empty()) fuzz::fail("a read error without a message");
    return 0;
  }
  const std::string written = json::to_string(*value);
  auto again = json::parse(written);
  if (!again) fuzz::fail("the written text does not read back", written);
  if (!(*again == *value)) fuzz::fail("the value read back differs", written);
  if (json::to_string(*again) != written) fuzz::fail("writing again gives another text", written);
  return 0;
}
