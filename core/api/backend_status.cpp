/*
 * Keeps the contact record current: at_start makes a record with only the address filled in, and
 * each later success or failure updates it in place. A success ends an outage and clears the last
 * error, but leaves revoked as it stands.
 */
#include "core/api/backend_status.hpp"

#include <utility>

#include "core/util/text.hpp"

namespace korvale::api {

namespace {

std::string_view normalized_url(std::string_view url) {
  // Trimming comes first, since a trailing blank would hide the slashes: " host// " becomes
  // "host".
  url = util::trim(url);
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

}  // namespace

BackendStatus BackendStatus::at_start(std::string_view base_url) {
  BackendStatus status;
  status.url = normalized_url(base_url);
  return status;
}

void BackendStatus::record_success(std::string_view now) {
  reachable = true;
  last_ok = std::string(now);
  unreachable_since.reset();
  last_error.reset();
}

void BackendStatus::record_failure(CoreError error, FailureKind kind, std::string_view now) {
  switch (kind) {
    case FailureKind::Revocation:
      // A revocation is itself an answer, so the service was reached.
      reachable = true;
      revoked = true;
      break;
    case FailureKind::Transport:
      // The outage began at the first transport failure after the service was last reached.
      if (reachable || !unreachable_since) unreachable_since = std::string(now);
      // Cleared only after the test above, which needs the old value to tell a new outage from a
      // continuing one.
      reachable = false;
      break;
    case FailureKind::Other:
      break;
  }
  last_error = std::move(error);
}

}  // namespace korvale::api
