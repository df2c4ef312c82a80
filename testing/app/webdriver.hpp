#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace korvale::testkit::webdriver {

template <class T>
using Result = std::expected<T, std::string>;

// A WebKitWebDriver process on a loopback port of its own. The browsers it starts inherit `env`
// (the whole environment of the driver); with `target` ("127.0.0.1:port") it starts none and
// attaches to the program already listening there (WEBKIT_INSPECTOR_SERVER). Dies with the thread
// that started it.
class Driver {
 public:
  static Result<std::unique_ptr<Driver>> start(std::vector<std::string> env,
                                               const std::filesystem::path& log,
                                               const std::optional<std::string>& target = {});
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // "http://127.0.0.1:<port>".
  const std::string& url() const { return url_; }

 private:
  Driver() = default;

  std::string url_;
  pid_t pid_ = -1;
};

// One W3C WebDriver session whose browser is `binary` started with `args`. Elements are named
// by their WebDriver ids. Every call fails with the driver's error text.
class Session {
 public:
  // Fails after `limit` when no browser attached.
  static Result<std::unique_ptr<Session>> create(
      const Driver& driver, const std::string& binary, const std::vector<std::string>& args,
      std::chrono::seconds limit = std::chrono::seconds(300));
  // A session with the running program of the driver's target; a later one may follow when the
  // driver dropped this one (it does when the page's web process ends).
  static Result<std::unique_ptr<Session>> attach(
      const Driver& driver, std::chrono::seconds limit = std::chrono::seconds(60));
  // Ends the session (the driver then ends the browser).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<std::string> find(const std::string& css);
  // Polls until an element matches `css` or `limit` passed.
  Result<std::string> wait_for(const std::string& css, std::chrono::milliseconds limit);
  Result<void> click(const std::string& element);
  Result<void> send_keys(const std::string& element, const std::string& text);
  // The first element matching `css` whose innerText, trimmed, is `text` (or holds it when
  // `whole` is false).
  Result<std::string> find_text(const std::string& css, const std::string& text, bool whole = true);
  // Polls until find_text finds the element or `limit` passed.
  Result<std::string> wait_for_text(const std::string& css, const std::string& text,
                                    std::chrono::milliseconds limit, bool whole = true);
  // Empties a text field (select all, delete) so that the page hears it as typing.
  Result<void> clear(const std::string& element);
  // What the element shows (its innerText).
  Result<std::string> text(const std::string& element);
  // Runs `script` (a function body) with `args` (a JSON array); its returned value.
  Result<json::Value> execute(const std::string& script, const json::Value& args);
  // Runs `script` with `args` and a callback as the last argument; the value the script passes
  // to the callback within `limit`.
  Result<json::Value> execute_async(const std::string& script, const json::Value& args,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The window's view as PNG bytes.
  Result<std::string> screenshot();

  // A raw command: the reply's "value".
  Result<json::Value> command(const char* method, const std::string& path,
                              const std::optional<json::Value>& body);

 private:
  Session(std::string base) : base_(std::move(base)) {}

  std::string base_;  // the driver's address + "/session/<id>"
};

// A loopback port that was free a moment ago.
std::optional<int> free_port();

}  // namespace korvale::testkit::webdriver
