// Writing values as compact JSON text.
//
// No whitespace between tokens; object keys in their sorted order; strings escaped minimally
// (quote, backslash and control characters; everything else written as UTF-8); integers in
// decimal; doubles in their shortest round-trip form, plain between 1e-5 and 1e16 with ".0" on
// integral values, exponent form outside ("1e-6", "1.5e+16"); non-finite doubles as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/value.h"

namespace keldrun::json {

std::string to_string(const Value& value);
void write(std::string& out, const Value& value);
void write_string(std::string& out, std::string_view s);
void write_double(std::string& out, double d);

// Streams a record whose keys come in a fixed order (records are written in the order of their
// fields, unlike dynamic objects). Commas are placed automatically.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& value(const Value& v);
  Writer& string(std::string_view s);
  Writer& uint(uint64_t u);
  Writer& boolean(bool b);
  // key(k) then the value.
  template <class T>
  Writer& field(std::string_view k, const T& v) {
    key(k);
    if constexpr (std::is_same_v<T, Value>) {
      return value(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      return boolean(v);
    } else if constexpr (std::is_integral_v<T>) {
      return uint(v);
    } else {
      return string(v);
    }
  }

 private:
  void separate();
  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace keldrun::json
