/*
 * Drives a browser through a WebKitWebDriver process over HTTP. Driver::start spawns the process
 * on a port from free_port and polls it until it answers; a Session then holds the address of one
 * session below the driver's url. Most session calls go through command, which sends JSON with
 * request and unwraps the reply with value_of, so transport failures and the driver's own errors
 * both come back as text in a Result. A Session should be destroyed before its Driver, because its
 * destructor still sends the driver a DELETE.
 */
#include "testing/app/webdriver.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse/process.hpp"

namespace korvale::testkit::webdriver {
namespace {

using namespace std::chrono_literals;

// W3C's key of an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

std::optional<int> free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::optional<int> port;
  // The port in `addr` is still 0 here, which makes bind pick an unused one; getsockname then
  // writes the choice into `addr` in network byte order. The socket never listens, it only learns
  // the number.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {

// libcurl's write callback. One body may arrive in several pieces, so each is appended; returning
// less than was handed in would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Reply {
  long status = 0;
  std::string body;
};

// Sends one request on a handle of its own and waits for the whole reply, `timeout_s` covering the
// complete transfer. Only transport failures become errors here: a 404 from the driver is still a
// Reply, and value_of judges its status. A null `body` sends none.
Result<Reply> request(const char* method, const std::string& url, const std::string* body,
                      long timeout_s = 300) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("curl_easy_init failed"));
  Reply reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // curl keeps the pointer and does not copy the text, so `*body` has to live until
  // curl_easy_perform returns. The length is taken up to the first NUL.
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    return std::unexpected(std::string(method) + " " + url + ": " + curl_easy_strerror(code));
  }
  return reply;
}

// The reply's "value", or the driver's error and message.
Result<json::Value> value_of(const Reply& reply) {
  auto doc = json::parse(reply.body);
  if (!doc)
    return std::unexpected("not JSON (" + std::to_string(reply.status) + "): " + reply.body);
  const json::Value* value = doc->find("value");
  if (!value) return std::unexpected("no value: " + reply.body);
  // WebDriver wraps failures in "value" as well, so the member is looked up before the status is
  // judged. A 404 with {"value":{"error":"no such element","message":"gone"}} becomes "no such
  // element: gone"; without a message the whole body stands in for it.
  if (reply.status != 200) {
    const json::Value* error = value->find("error");
    const json::Value* message = value->find("message");
    return std::unexpected((error ? error->string : std::string("error")) + ": " +
                           (message ? message->string : reply.body));
  }
  return *value;
}

// Members keep the order they are given in. The elements of an initializer_list are const, so each
// value is copied into the object, even one the caller moved into the list.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  auto v = json::Value::empty_object();
  for (const auto& [key, value] : members) v.object.emplace_back(key, value);
  return v;
}

json::Value strings(const std::vector<std::string>& items) {
  auto v = json::Value::empty_array();
  for (const auto& s : items) v.array.push_back(json::Value::from_string(s));
  return v;
}

}  // namespace

Result<std::unique_ptr<Driver>> Driver::start(std::vector<std::string> env,
                                              const std::filesystem::path& log,
                                              const std::optional<std::string>& target) {
  const auto program = process::find_program("WebKitWebDriver");
  if (!program) return std::unexpected(std::string("WebKitWebDriver is not installed"));
  const auto port = free_port();
  if (!port) return std::unexpected(std::string("no free port"));
  // The driver's stdout and stderr share this one descriptor, and O_APPEND keeps what earlier
  // drivers wrote to the same log. A failed open is not an error of start: `out` is then negative
  // and the close below is skipped.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  process::Spawn spec;
  spec.argv = {*program, "--port=" + std::to_string(*port), "--host=local"};
  if (target) spec.argv.push_back("--target=" + *target);
  spec.env = std::move(env);
  spec.out = out;
  spec.err = out;
  auto pid = process::spawn(spec);
  if (out >= 0) ::close(out);
  if (!pid) return std::unexpected(pid.error());
  // The object owns the process from here on, before it is known to answer, so that the return on
  // a failed wait also terminates it. The private constructor is out of reach for make_unique.
  std::unique_ptr<Driver> driver(new Driver);
  driver->pid_ = *pid;
  driver->url_ = "http://127.0.0.1:" + std::to_string(*port);
  const bool ready = eventually(
      [&] {
        // A refused connection just means not ready yet. The 5 s timeout keeps one hanging request
        // from using up the 30 s of the whole wait.
        auto reply = request("GET", driver->url_ + "/status", nullptr, 5);
        return reply && reply->status == 200;
      },
      30s, 50ms);
  if (!ready) return std::unexpected("WebKitWebDriver did not answer on " + driver->url_);
  return driver;
}

Driver::~Driver() {
  if (pid_ > 0) process::terminate(pid_, 5000);
}

namespace {

// The new session's address, for a browser the driver starts with `options` or attaches to.
Result<std::string> new_session(const Driver& driver, json::Value options,
                                std::chrono::seconds limit) {
  // Builds {"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{...}}}}. What stands under
  // alwaysMatch must be met, or the driver refuses the session.
  const auto caps = object(
      {{"capabilities",
        object({{"alwaysMatch", object({{"webkitgtk:browserOptions", std::move(options)}})}})}});
  const std::string body = json::to_text(caps);
  // The driver answers only when the browser is there, so `limit` goes in as the timeout of this
  // request instead of the default 300 s.
  auto reply = request("POST", driver.url() + "/session", &body, limit.count());
  if (!reply) return std::unexpected(reply.error());
  auto value = value_of(*reply);
  if (!value) return std::unexpected("new session: " + value.error());
  const json::Value* id = value->find("sessionId");
  if (!id || !id->is_string()) return std::unexpected("new session: no id in " + reply->body);
  return driver.url() + "/session/" + id->string;
}

}  // namespace

Result<std::unique_ptr<Session>> Session::create(const Driver& driver, const std::string& binary,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::seconds limit) {
  auto url = new_session(
      driver, object({{"binary", json::Value::from_string(binary)}, {"args", strings(args)}}),
      limit);
  if (!url) return std::unexpected(url.error());
  return std::unique_ptr<Session>(new Session(std::move(*url)));
}

Result<std::unique_ptr<Session>> Session::attach(const Driver& driver, std::chrono::seconds limit) {
  // Empty options name no binary, which leaves the choice of browser to the target the driver was
  // started with.
  auto url = new_session(driver, json::Value::empty_object(), limit);
  if (!url) return std::unexpected(url.error());
  return std::unique_ptr<Session>(new Session(std::move(*url)));
}

// A destructor has nobody to report to, so the result is dropped; the 60 s bound how long a stuck
// driver can hold up the test.
Session::~Session() { (void)request("DELETE", base_, nullptr, 60); }

Result<json::Value> Session::command(const char* method, const std::string& path,
                                     const std::optional<json::Value>& body) {
  // Lives in this frame because request passes its characters to curl by pointer. No body and an
  // empty object differ: the first sends nothing, the second sends {}.
  const std::string text = body ? json::to_text(*body) : std::string();
  auto reply = request(method, base_ + path, body ? &text : nullptr);
  if (!reply) return std::unexpected(reply.error());
  return value_of(*reply);
}

Result<std::string> Session::find(const std::string& css) {
  auto value = command("POST", "/element",
                       object({{"using", json::Value::from_string("css selector")},
                               {"value", json::Value::from_string(css)}}));
  if (!value) return std::unexpected(css + ": " + value.error());
  // An element comes back as an object whose member under this fixed key is the id that the other
  // calls put into their paths.
  const json::Value* id = value->find(kElementKey);
  if (!id || !id->is_string()) return std::unexpected(css + ": no element reference");
  return id->string;
}

Result<std::string> Session::wait_for(const std::string& css, std::chrono::milliseconds limit) {
  Result<std::string> found = std::unexpected(css + ": not looked for");
  // Each poll overwrites `found`, so after the limit the caller gets the error of the last
  // attempt; the text set above survives only if no attempt was made.
  eventually([&] { return (found = find(css)).has_value(); }, limit, 200ms);
  return found;
}

Result<void> Session::click(const std::string& element) {
  // WebDriver wants a JSON object with every POST, even for a command without parameters.
  auto value = command("POST", "/element/" + element + "/click", json::Value::empty_object());
  if (!value) return std::unexpected(value.error());
  return {};
}

Result<void> Session::send_keys(const std::string& element, const std::string& text) {
  auto value = command("POST", "/element/" + element + "/value",
                       object({{"text", json::Value::from_string(text)}}));
  if (!value) return std::unexpected(value.error());
  return {};
}

Result<std::string> Session::find_text(const std::string& css, const std::string& text,
                                       bool whole) {
  auto args = json::Value::empty_array();
  args.array.push_back(json::Value::from_string(css));
  args.array.push_back(json::Value::from_string(text));
  args.array.push_back(json::Value::from_bool(whole));
  // The entries of `args` arrive as the script's `arguments`, so css and text need no quoting
  // inside it. A returned DOM element is turned into a reference under kElementKey, as in find.
  // With text "Save", an element showing " Save " matches either way, but "Save as" only when
  // `whole` is false.
  auto value = execute(
      "const [css, text, whole] = arguments;"
      "for (const el of document.querySelectorAll(css)) {"
      "  const shown = el.innerText.trim();"
      "  if (whole ? shown === text : shown.includes(text)) return el;"
      "}"
      "return null;",
      args);
  const std::string what = css + " \"" + text + "\"";
  if (!value) return std::unexpected(what + ": " + value.error());
  const json::Value* id = value->find(kElementKey);
  if (!id || !id->is_string()) return std::unexpected(what + ": no such element");
  return id->string;
}

Result<std::string> Session::wait_for_text(const std::string& css, const std::string& text,
                                           std::chrono::milliseconds limit, bool whole) {
  Result<std::string> found = std::unexpected(css + ": not looked for");
  eventually([&] { return (found = find_text(css, text, whole)).has_value(); }, limit, 200ms);
  return found;
}

// Control (U+E009) stays pressed until U+E000 releases it; without the release the Backspace would
// be typed as Control+Backspace.
Result<void> Session::clear(const std::string& element) {
  // Control+A, the modifiers let go (U+E000), then Backspace.
  return send_keys(element, "\uE009a\uE000\uE003");
}

Result<std::string> Session::text(const std::string& element) {
  // The driver's rendered-text atom takes the page's elements for hidden (it answers ""): the
  // element's own innerText is what a person sees.
  auto value = command("GET", "/element/" + element + "/property/innerText", std::nullopt);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(std::string("text is not a string"));
  return value->string;
}

Result<json::Value> Session::execute(const std::string& script, const json::Value& args) {
  return command("POST", "/execute/sync",
                 object({{"script", json::Value::from_string(script)}, {"args", args}}));
}

Result<json::Value> Session::execute_async(const std::string& script, const json::Value& args,
                                           std::chrono::milliseconds limit) {
  // The script timeout belongs to the session, so it also holds for later scripts, those of
  // execute included. The request that carries the script has request's default timeout of 300 s,
  // which ends the wait first for a longer `limit`.
  auto timeouts = command(
      "POST", "/timeouts",
      object({{"script", json::Value::from_int(static_cast<std::int64_t>(limit.count()))}}));
  if (!timeouts) return std::unexpected("timeouts: " + timeouts.error());
  return command("POST", "/execute/async",
                 object({{"script", json::Value::from_string(script)}, {"args", args}}));
}

Result<std::string> Session::screenshot() {
  // The driver waits for the view's next presentation, which a still page without compositing
  // never makes: the page is nudged to repaint until the picture is taken.
  auto nudge = execute(
      "clearInterval(window.__korvaleTestNudge);"
      "const start = Date.now(); const root = document.documentElement;"
      "window.__korvaleTestNudge = setInterval(() => {"
      "  root.style.outline = root.style.outline ? '' : '1px solid transparent';"
      "  if (Date.now() - start > 20000) clearInterval(window.__korvaleTestNudge);"
      "}, 100);",
      json::Value::empty_array());
  if (!nudge) return std::unexpected(nudge.error());
  // The result is checked only after the next script, so that the nudging stops and the outline is
  // cleared even when the picture failed. Should that script not get through, the timer ends
  // itself after 20 s.
  auto value = command("GET", "/screenshot", std::nullopt);
  (void)execute(
      "clearInterval(window.__korvaleTestNudge); document.documentElement.style.outline = '';",
      json::Value::empty_array());
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(std::string("screenshot is not a string"));
  const std::string& b64 = value->string;
  // Four characters decode to three bytes; the 3 extra bytes leave room when the length is no
  // multiple of four. For 8 characters the buffer has 8 / 4 * 3 + 3 = 9 bytes.
  std::string png(b64.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return std::unexpected(std::string("screenshot: not base64"));
  // With 8 characters ending in "==", `n` is 6 and the loop takes off 2, leaving 4 real bytes.
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (std::size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) --size;
  png.resize(size);
  return png;
}

}  // namespace korvale::testkit::webdriver
