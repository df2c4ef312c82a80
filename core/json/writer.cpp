/*
 * Turns a stream of JSON events into text or into a Value tree. write walks a tree and sends its
 * events to either writer; to_text does so with a TextWriter. Both writers keep a stack of open
 * containers, so each begin needs its end, and in an object each value needs a key call before it.
 * TextWriter puts commas and line breaks in front of the next item, while ValueWriter finds the
 * place in the tree where the next value goes.
 */
#include "core/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <tuple>

#include "core/util/text.hpp"

namespace korvale::json {
namespace {

// Lays out shortest digits the way the float formatter of our JSON texts always has: plain
// decimals for moderate magnitudes, "d.ddde±x" beyond them.
template <class F>
std::string format_float(F value, int max_plain_digits) {
  // Zero compares equal to -0.0, so the sign has to come from signbit.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back the same. 123456.79f
  // becomes "1.2345679e+05", that is digits "12345679" and exponent 5, so k = -2 and kk = 6.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int k = exp10 - (length - 1);  // value = digits × 10^k
  int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  // Whole numbers: 1e12f has digits "1", k = 12 and kk = 13, so twelve zeros and ".0" follow.
  // 1e13f has kk = 14, over the limit of 13, and falls through to "1e13".
  if (k >= 0 && kk <= max_plain_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f32(float f) { return format_float(f, 13); }
std::string format_f64(double d) { return format_float(d, 16); }

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string fixed;
  // Valid text is read in place without a copy. The repaired copy must live until the loop ends,
  // since text then points into it.
  if (!util::is_valid_utf8(text)) {
    fixed = util::to_valid_utf8(text);
    text = fixed;
  }
  out += '"';
  for (char ch : text) {
    // As a signed char, a byte from 0x80 up would be negative and pass the test for control
    // characters below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void TextWriter::newline() {
  out_ += '\n';
  out_.append(has_items_.size() * 2, ' ');
}

// Runs before each key and each value. The value right after a key gets no comma or line break,
// because the key has already placed them.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline();
}

void TextWriter::open(char c) {
  before_value();
  out_ += c;
  has_items_.push_back(false);
}

void TextWriter::close(char c) {
  bool had = has_items_.back();
  // The pop comes before the line break, so that the closing bracket gets the indent of the
  // parent. An empty container has no break and stays "{}" or "[]".
  has_items_.pop_back();
  if (pretty_ && had) newline();
  out_ += c;
}

void TextWriter::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::integer(std::int64_t i) {
  before_value();
  out_ += std::to_string(i);
}

void TextWriter::unsigned_integer(std::uint64_t u) {
  before_value();
  out_ += std::to_string(u);
}

void TextWriter::f32(float f) {
  before_value();
  // JSON has no form for NaN or infinity, and format_float relies on finding digits and an
  // exponent.
  out_ += std::isfinite(f) ? format_f32(f) : "null";
}

void TextWriter::f64(double d) {
  before_value();
  out_ += std::isfinite(d) ? format_f64(d) : "null";
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

// The next value becomes the root, a new array element or the value of the member that key just
// added. Only the innermost container grows, so the pointers to the outer ones on the stack stay
// valid.
Value* ValueWriter::slot() {
  if (stack_.empty()) return &root_;
  Value* top = stack_.back();
  if (top->kind == Value::Kind::array) return &top->array.emplace_back();
  return &top->object.back().second;
}

void ValueWriter::open(Value v) {
  Value* s = slot();
  *s = std::move(v);
  stack_.push_back(s);
}

void ValueWriter::key(std::string_view k) {
  stack_.back()->object.emplace_back(std::string(k), Value{});
}

namespace {

// By key, members with the same key in their order. Not std::stable_sort: libstdc++ 12's calls
// get_temporary_buffer, deprecated in C++23, without hiding that from clang.
void sort_members_by_key(std::vector<Value::Member>& members) {
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // The position breaks ties, which keeps repeated keys in order: b, a, b gives the order 1, 0,
    // 2.
    return std::tie(members[a].first, a) < std::tie(members[b].first, b);
  });
  std::vector<Value::Member> sorted;
  sorted.reserve(members.size());
  for (const std::size_t i : order) sorted.push_back(std::move(members[i]));
  members = std::move(sorted);
}

}  // namespace

void ValueWriter::end_object() {
  // Sorting waits until the object is complete: slot needs the newest member at the back, and by
  // now no open child points into the vector.
  sort_members_by_key(stack_.back()->object);
  stack_.pop_back();
}

void ValueWriter::f32(float f) {
  put(std::isfinite(f) ? Value::from_number(static_cast<double>(f)) : Value{});
}

void ValueWriter::f64(double d) { put(std::isfinite(d) ? Value::from_number(d) : Value{}); }

void ValueWriter::string(std::string_view s) { put(Value::from_string(util::to_valid_utf8(s))); }

void write(Writer& w, const Value& v) {
  switch (v.kind) {
    case Value::Kind::null:
      w.null();
      break;
    case Value::Kind::boolean:
      w.boolean(v.boolean);
      break;
    case Value::Kind::integer:
      w.integer(v.integer);
      break;
    case Value::Kind::unsigned_integer:
      w.unsigned_integer(v.unsigned_integer);
      break;
    case Value::Kind::number:
      w.f64(v.number);
      break;
    case Value::Kind::string:
      w.string(v.string);
      break;
    case Value::Kind::array:
      w.begin_array();
      for (const auto& e : v.array) write(w, e);
      w.end_array();
      break;
    case Value::Kind::object:
      w.begin_object();
      for (const auto& [k, e] : v.object) {
        w.key(k);
        write(w, e);
      }
      w.end_object();
      break;
  }
}

std::string to_text(const Value& v, Layout layout) {
  TextWriter w(layout);
  write(w, v);
  return w.take();
}

}  // namespace korvale::json
