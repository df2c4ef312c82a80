#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace korvale::json {

enum class Layout { compact, pretty };

// Receives one JSON value as a stream of events; records write themselves through it.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(std::int64_t i) = 0;
  virtual void unsigned_integer(std::uint64_t u) = 0;
  // A non-finite float is written as null.
  virtual void f32(float f) = 0;
  virtual void f64(double d) = 0;
  virtual void string(std::string_view s) = 0;
};

// Compact text (no white space) or pretty text (two-space indent, ": "), no final newline.
class TextWriter final : public Writer {
 public:
  explicit TextWriter(Layout layout) : pretty_(layout == Layout::pretty) {}
  void begin_object() override { open('{'); }
  void key(std::string_view k) override;
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void null() override;
  void boolean(bool b) override;
  void integer(std::int64_t i) override;
  void unsigned_integer(std::uint64_t u) override;
  void f32(float f) override;
  void f64(double d) override;
  void string(std::string_view s) override;

  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline();

  bool pretty_;
  std::string out_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
};

// Builds the in-memory value form: object keys in ascending byte order, floats widened to
// 64 bits with the same value, non-finite floats as null.
class ValueWriter final : public Writer {
 public:
  void begin_object() override { open(Value::empty_object()); }
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override { open(Value::empty_array()); }
  void end_array() override { stack_.pop_back(); }
  void null() override { put(Value{}); }
  void boolean(bool b) override { put(Value::from_bool(b)); }
  void integer(std::int64_t i) override { put(Value::from_int(i)); }
  void unsigned_integer(std::uint64_t u) override { put(Value::from_uint(u)); }
  void f32(float f) override;
  void f64(double d) override;
  void string(std::string_view s) override;

  Value take() { return std::move(root_); }

 private:
  Value* slot();
  void put(Value v) { *slot() = std::move(v); }
  void open(Value v);

  Value root_;
  std::vector<Value*> stack_;
};

// The shortest decimal text that reads back as the same float, ".0" on whole numbers
// (-16.0, -0.0, 0.1, 1e-7, 3.4028235e38). The value must be finite.
std::string format_f32(float f);
std::string format_f64(double d);
// A JSON string literal: escapes only ", \ and U+0000–U+001F; invalid UTF-8 replaced.
void append_quoted(std::string& out, std::string_view text);

// Writes a document value as it is (member order kept).
void write(Writer& w, const Value& v);
std::string to_text(const Value& v, Layout layout = Layout::compact);

}  // namespace korvale::json
