#include "cloud/token_store.hpp"

#include <fmt/format.h>

#include <functional>
#include <variant>

#include "core/log/log.hpp"
#include "core/secrets/secret_store.hpp"

namespace korvale::cloud {
namespace {

constexpr std::string_view kTarget = "cloud";
using Written = std::expected<void, std::string>;

std::string key(std::string_view k) { return std::string(k); }

}  // namespace

TokenStore TokenStore::open(const std::filesystem::path& data_dir, bool file_only,
                            std::shared_ptr<secrets::Keyring> keyring,
                            std::chrono::milliseconds limit) {
  return TokenStore(TokenFile(data_dir),
                    fmt::format("{}/{}", kTokenKey, secrets::SecretStore::data_dir_hash(data_dir)),
                    file_only, std::move(keyring), limit);
}

Kr TokenStore::lookup() const {
  const auto read = file_.read();
  if (auto it = read.members.find(key(kTokenKey)); it != read.members.end()) {
    return Kr::found(it->second);
  }
  if (read.members.contains(key(kTombstoneKey)) || file_only_) return Kr::missing();
  // find, not get: a locked store answers get() as "no entry", which would unlink a good link.
  auto answer = secrets::lookup_within(keyring_, account_, limit_);
  switch (answer.kind) {
    case secrets::Lookup::Kind::found:
      return Kr::found(std::move(answer.value));
    case secrets::Lookup::Kind::missing:
      return Kr::missing();
    case secrets::Lookup::Kind::no_answer:
      break;
  }
  return Kr::no_answer();
}

std::optional<std::string> TokenStore::get() const {
  auto kr = lookup();
  if (kr.kind != Kr::Kind::Found) return std::nullopt;
  return std::move(kr.token);
}

std::expected<void, std::string> TokenStore::set(const std::string& token) const {
  const auto before = file_.read();
  TokenMap members = before.members;
  members.erase(key(kTombstoneKey));
  auto write_with_token = [&]() -> Written {
    members[key(kTokenKey)] = token;
    if (auto written = file_.write(members, before); !written) {
      return std::unexpected(fmt::format("writing {}: {}", file_.path().string(), written.error()));
    }
    return {};
  };
  if (file_only_) return write_with_token();

  const auto stored = secrets::with_timeout<Written>(
      keyring_, [account = account_, token](secrets::Keyring& k) { return k.set(account, token); },
      limit_);
  if (stored && *stored) {
    members.erase(key(kTokenKey));
    if (members != before.members) (void)file_.write(members, before);
    return {};
  }
  log::warn(kTarget,
            "cloud link token: no keychain answered; stored in {} (readable only by this user)",
            file_.path().string());
  return write_with_token();
}

void TokenStore::remove() const {
  const auto before = file_.read();
  TokenMap members = before.members;
  members.erase(key(kTokenKey));
  if (file_only_) {
    members.erase(key(kTombstoneKey));
  } else {
    const auto removed = secrets::with_timeout<Written>(
        keyring_, [account = account_](secrets::Keyring& k) { return k.remove(account); }, limit_);
    if (removed && *removed) {
      members.erase(key(kTombstoneKey));
    } else {
      members[key(kTombstoneKey)] = "";
    }
  }
  if (members != before.members) {
    if (auto written = file_.write(members, before); !written) {
      log::warn(kTarget, "cloud link token: updating {} failed: {}", file_.path().string(),
                written.error());
    }
  }
  if (!file_only_ && members.empty()) file_.remove(before);
}

}  // namespace korvale::cloud
