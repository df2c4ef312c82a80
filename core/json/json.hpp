#pragma once
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace korvale::json {

template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  if (auto s = read_into(v, out); !s) return std::unexpected(s.error());
  return out;
}

// Reads one record (or any supported type) from a whole JSON text.
template <class T>
Result<T> from_text(std::string_view text, int max_depth = kMaxDepth) {
  auto v = parse(text, max_depth);
  if (!v) return std::unexpected(v.error());
  return from_value<T>(*v);
}

template <class T>
std::string to_text(const T& v, Layout layout = Layout::compact) {
  TextWriter w(layout);
  write_value(w, v);
  return w.take();
}

// The in-memory value form: keys in ascending byte order, floats widened to 64 bits.
template <class T>
Value to_value(const T& v) {
  ValueWriter w;
  write_value(w, v);
  return w.take();
}

}  // namespace korvale::json
