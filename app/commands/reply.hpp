#pragma once
#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "app/base/command_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace korvale::app::commands {

// What has a JSON form: a scalar, a text, a record, or an optional or list of them.
template <class T>
concept JsonForm = std::same_as<T, json::Value> || std::is_arithmetic_v<T> ||
    std::is_convertible_v<const T&, std::string_view> || json::IsOptional<T>::value ||
    json::IsVector<T>::value || json::NamedEnum<T> || json::CustomWritable<T> ||
    json::FieldRecord<T>;

// A command's result as the reply will write it: null, or any value or record with a JSON form
// (a flag, a text, a record of core/api, a list of them). Copied, never written, until the
// reply answers. A plain value; any thread.
class Result {
 public:
  Result() = default;  // null
  template <class T>
  requires JsonForm<std::remove_cvref_t<T>> Result(
      T value)  // NOLINT(google-explicit-constructor): a body returns its record as it is
      : value_(std::make_shared<const Held<std::remove_cvref_t<T>>>(std::move(value))) {}

  // The compact JSON text. Only the reply calls it.
  std::string json() const;

 private:
  struct Writable {
    virtual ~Writable() = default;
    virtual void write(json::Writer& w) const = 0;
  };
  template <class T>
  struct Held final : Writable {
    explicit Held(T v) : value(std::move(v)) {}
    void write(json::Writer& w) const override { json::write_value(w, value); }
    T value;
  };

  std::shared_ptr<const Writable> value_;
};

// A command's answer: its result, or its command error.
using Outcome = std::expected<Result, CommandError>;

// The answer as it leaves for the page: the result's JSON text, or the rejection text (a
// command error's JSON text, or the dispatcher's own text for a call it could not read).
using Answer = std::expected<std::string, std::string>;

// The answer's text: the one writer of results and command errors, which the reply uses.
Answer written(const Outcome& outcome);

// The answer to one call of the page: answered exactly once. Move-only; the one holder may
// answer from any thread. A Reply dropped unanswered rejects with shell "other" "the command
// ended without an answer", so that the page never takes a lost call for a success. Texts with
// invalid UTF-8 leave with it replaced. This is the one place where answers become JSON text.
class Reply {
 public:
  using Deliver = std::move_only_function<void(Answer)>;

  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  void resolve(Result result) { answer(std::move(result)); }
  void reject(const CommandError& error) { answer(std::unexpected(error)); }
  // A call refused before any body ran, with a text that is no command error ("Command {} not
  // found", the argument and message texts).
  void refuse(std::string text) { deliver(std::unexpected(std::move(text))); }
  // A second answer is ignored.
  void answer(const Outcome& outcome);

 private:
  void deliver(Answer answer);
  void drop();

  Deliver deliver_;
};

// Runs a job on the thread that owns the view (the GTK main loop); never waits for it.
using Poster = std::function<void(std::move_only_function<void()>)>;

// A Deliver that hands the answer over through `post` and delivers it there.
Reply::Deliver posted(Poster post, Reply::Deliver deliver);

}  // namespace korvale::app::commands
