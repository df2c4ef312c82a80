/*
 * Renders link replies and their account as single-line texts, with string values written through
 * the JSON quoter. The text for a linked reply embeds the one for its account.
 */
#include "cloud/wire.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace korvale::cloud {
namespace {

std::string quoted(const std::string& text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// An absent value prints as bare null, which stays distinct from a present text "null" because
// that one gets quotes.
std::string quoted(const std::optional<std::string>& text) {
  return text ? quoted(*text) : std::string("null");
}

}  // namespace

std::string diagnostic(const LinkStart& reply) {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format(
      "LinkStart {{ user_code: {}, verification_url: {}, verification_url_complete: {}, "
      "expires_in: {}, interval: {}, .. }}",
      quoted(reply.user_code), quoted(reply.verification_url),
      quoted(reply.verification_url_complete), reply.expires_in, reply.interval);
}

std::string diagnostic(const Account& account) {
  return fmt::format("Account {{ email: {} }}", quoted(account.email));
}

std::string diagnostic(const Linked& reply) {
  return fmt::format("Linked {{ device_id: {}, account: {}, .. }}", quoted(reply.device_id),
                     diagnostic(reply.account));
}

}  // namespace korvale::cloud
