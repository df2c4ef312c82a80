// Any text as a reply of the dashboard link (the link start, the poll once approved, the
// heartbeat with its commands, the body of a refused reply) and as a "retry-after" value: a
// reader fails with one short clean line that never names the linking code or the token, and
// the log forms of what it read leave both out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/wire.hpp"
#include "core/backend/service_client.hpp"
#include "core/json/json.hpp"
#include "fuzz/text_checks.hpp"

using namespace korvale;

namespace {

// The seeds carry these where the replies hold secrets (see fuzz/regressions/dashboard_replies).
constexpr std::string_view kCode = "dc-S3cr3tC0de";
constexpr std::string_view kToken = "tok-0123456789abcdef";
// The client cuts every text of the service to this many characters.
constexpr std::size_t kMaxServiceText = 512;

template <class T>
std::optional<T> read(std::string_view text) {
  auto record = json::from_text<T>(text);
  if (record) return std::move(*record);
  fuzz::expect_none_of(record.error().message, {kCode, kToken});
  fuzz::expect_line(record.error().message, kMaxServiceText);
  return std::nullopt;
}

// A log form leaves the secret out: it reads the same whatever the secret is.
template <class T>
void expect_left_out(const T& record, std::string T::*secret) {
  T other = record;
  other.*secret = "..";
  fuzz::require(cloud::diagnostic(other) == cloud::diagnostic(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto start = read<cloud::LinkStart>(text)) {
    expect_left_out(*start, &cloud::LinkStart::device_code);
  }
  if (const auto linked = read<cloud::Linked>(text))
    expect_left_out(*linked, &cloud::Linked::token);
  if (const auto beat = read<cloud::HeartbeatReply>(text)) {
    // What the link keeps of a reply reads back the same.
    const auto again = json::from_text<cloud::HeartbeatReply>(json::to_text(*beat));
    fuzz::require(again && again->commands.size() == beat->commands.size());
  }
  (void)read<cloud::ErrorBody>(text);
  if (const auto seconds = backend::parse_retry_after(text)) {
    // Whole seconds as digits only: a date or a fraction gives none.
    fuzz::require(text.find_first_of("0123456789") != std::string_view::npos);
    fuzz::require(text.find_first_of(".:-,eE") == std::string_view::npos);
  }
  return 0;
}
