#include "core/json/parse.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::json {
namespace {

// Where the lexer is: line and column of the last character it took, and of the one before.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  std::uint32_t line_before = 1;
  std::uint32_t column_before = 0;
  char last = 0;
};

// Walks the text for the lexer and keeps its position up to date.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, Position* position) : at_(at), position_(position) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    Position& p = *position_;
    p.line_before = p.line;
    p.column_before = p.column;
    if (p.last == '\n') {
      ++p.line;
      p.column = 0;
    }
    ++p.column;
    p.last = *at_;
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  Position* position_;
};

// The kind of fault in the lexer's message, without the text it quotes ("last read: '…'"): that
// text may be a password or a token cut off or broken in the middle. nlohmann-json's own
// position ("parse error at line 1, column 5: ") is left out too; ours follows.
std::string fault_of(const nlohmann::json::exception& ex, const std::string& last_token) {
  if (ex.id == 406) return "number out of range";
  const std::string_view what = ex.what();
  const auto start = what.find("syntax error");
  if (start == std::string_view::npos) return "invalid JSON";
  std::string_view fault = what.substr(start);
  constexpr std::string_view kRead = "; last read: '";
  const auto read = fault.find(kRead);
  if (read == std::string_view::npos) return std::string(fault);
  // The quoted text is exactly the last token; what follows it is the lexer's own wording.
  std::string out(fault.substr(0, read));
  const std::string_view after = fault.substr(read + kRead.size());
  if (after.starts_with(last_token) && after.substr(last_token.size()).starts_with('\'')) {
    out += after.substr(last_token.size() + 1);
  }
  return out;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Builds our own document from the lexer's events; nlohmann-json is used for lexing only so
// that member order and duplicate keys survive.
class Builder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return put(Value{}); }
  bool boolean(bool b) { return put(Value::from_bool(b)); }
  bool number_integer(std::int64_t i) { return put_number(Value::from_int(i)); }
  bool number_unsigned(std::uint64_t u) { return put_number(Value::from_uint(u)); }
  bool number_float(double d, const std::string&) { return put_number(Value::from_number(d)); }
  bool string(std::string& s) { return put(Value::from_string(std::move(s))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Value::empty_object()); }
  bool key(std::string& k) {
    stack_.back()->object.emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::empty_array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::json::exception& ex) {
    error_ = at(fault_of(ex, last_token));
    return false;
  }

  Builder(int max_depth, const Position* position) : max_depth_(max_depth), position_(position) {}

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  // The message, followed by where the lexer is.
  std::string at(std::string_view message) const {
    return fmt::format("{} at line {} column {}", message, position_->line, position_->column);
  }

 private:
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value* top = stack_.back();
    if (top->kind == Value::Kind::array) return &top->array.emplace_back();
    return &top->object.back().second;
  }
  // Every value takes a node, however short its text: the count bounds what a document costs.
  bool count() {
    if (++values_ <= kMaxValues) return true;
    error_ = at(fmt::format("too many values (more than {})", kMaxValues));
    return false;
  }
  bool put(Value v) {
    if (!count()) return false;
    v.line = position_->line;
    v.column = position_->column;
    *slot() = std::move(v);
    return true;
  }
  // A number ends where the lexer saw the first character after it.
  bool put_number(Value v) {
    if (!count()) return false;
    const bool looked_ahead = !is_number_char(position_->last);
    v.line = looked_ahead ? position_->line_before : position_->line;
    v.column = looked_ahead ? position_->column_before : position_->column;
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_ = "recursion limit exceeded";
      return false;
    }
    if (!count()) return false;
    Value* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  bool close() {
    stack_.back()->line = position_->line;
    stack_.back()->column = position_->column;
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  const Position* position_;
  Value root_;
  std::vector<Value*> stack_;
  std::size_t values_ = 0;
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text, int max_depth) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  Position position;
  Builder b(max_depth, &position);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(TrackingIterator(text.data(), &position),
                                   TrackingIterator(text.data() + text.size(), &position), &b,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const std::bad_alloc&) {
    return fail(b.at("out of memory"));
  } catch (...) {
    // What a library throws may quote the text; the place is all we pass on.
    return fail(b.at("invalid JSON"));
  }
  if (!ok) return fail(b.error().empty() ? b.at("invalid JSON") : b.error());
  return b.take();
}

}  // namespace korvale::json
