#include "core/secrets/secret_store.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/log/log.hpp"
#include "core/util/hash.hpp"
#include "core/util/text.hpp"

namespace korvale::secrets {
namespace {

constexpr std::string_view kTarget = "secrets";
using WriteOutcome = std::expected<void, std::string>;

bool file_mode_chosen() {
  const char* value = std::getenv(SecretStore::kModeVar.data());
  return value != nullptr && std::string_view(value) == "file";
}

}  // namespace

// The canonical path keeps two spellings of one directory on the same entries.
std::string SecretStore::data_dir_hash(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(data_dir, ec);
  const auto& hashed = ec ? data_dir : canonical;
  return util::short_hash(util::to_valid_utf8(hashed.native()));
}

SecretStore::SecretStore(std::filesystem::path data_dir, std::string dir_hash,
                         std::shared_ptr<Keyring> keyring,
                         std::chrono::milliseconds keychain_timeout)
    : data_dir_(std::move(data_dir)),
      dir_hash_(std::move(dir_hash)),
      keyring_(std::move(keyring)),
      keychain_timeout_(keychain_timeout),
      file_(data_dir_) {}

SecretStore SecretStore::open(const std::filesystem::path& data_dir,
                              std::shared_ptr<Keyring> keyring,
                              std::chrono::milliseconds keychain_timeout) {
  SecretStore store(data_dir, data_dir_hash(data_dir), std::move(keyring), keychain_timeout);
  if (file_mode_chosen()) {
    store.file_mode_ = true;
    return store;
  }
  if (!store.keyring_) {
    store.fall_back("keychain unavailable (no credential store)");
    return store;
  }
  const auto probe = with_timeout<KrResult>(
      store.keyring_, [account = store.account(kProbeKey)](Keyring& k) { return k.get(account); },
      store.keychain_timeout_);
  if (!probe) {
    store.fall_back("keychain did not answer (locked or no Secret Service)");
  } else if (const auto* failed = std::get_if<KrFailed>(&*probe)) {
    store.fall_back(fmt::format("keychain unavailable ({})", failed->error));
  } else {
    store.file_only_ = false;
  }
  return store;
}

std::string SecretStore::account(std::string_view key) const {
  return fmt::format("{}/{}", key, dir_hash_);
}

std::string SecretStore::profile_password_key(std::string_view profile_id) {
  return fmt::format("profile-password/{}", profile_id);
}

void SecretStore::fall_back(const std::string& reason) {
  log::warn(kTarget, "{}: secrets kept in {} (readable only by this user)", reason,
            file_.path().string());
  file_only_ = true;
  warning_ = fmt::format("{}; secrets are stored in a file readable only by this user", reason);
}

SecretsFileRead SecretStore::read_file() {
  auto read = file_.read();
  using Status = SecretsFileRead::Status;
  const bool unreadable = read.status == Status::broken || read.status == Status::unavailable;
  if (unreadable && !unreadable_reported_) {
    unreadable_reported_ = true;
    log::warn(kTarget, "secrets file {} cannot be read ({}); its secrets are ignored",
              file_.path().string(), read.problem);
  }
  return read;
}

std::optional<std::string> SecretStore::get(std::string_view key) {
  const std::string k(key);
  auto read = read_file();
  if (auto it = read.members.find(k); it != read.members.end()) return std::move(it->second);
  if (file_only_) return std::nullopt;
  auto found = with_timeout<KrResult>(
      keyring_, [account = account(k)](Keyring& kr) { return kr.get(account); }, keychain_timeout_);
  if (!found) return std::nullopt;
  if (auto* entry = std::get_if<KrFound>(&*found)) return std::move(entry->value);
  return std::nullopt;
}

std::expected<void, std::string> SecretStore::set(std::string_view key, std::string_view value) {
  const std::string k(key);
  if (!file_only_) {
    const auto stored = with_timeout<WriteOutcome>(
        keyring_,
        [account = account(k), v = std::string(value)](Keyring& kr) { return kr.set(account, v); },
        keychain_timeout_);
    if (stored && *stored) {
      drop_file_member(k);
      return {};
    }
    if (!stored) {
      fall_back("keychain write timed out");
    } else {
      fall_back(fmt::format("keychain write failed ({})", stored->error()));
    }
  }
  return set_in_file(k, value);
}

std::expected<void, std::string> SecretStore::set_in_file(const std::string& key,
                                                          std::string_view value) {
  auto read = read_file();
  auto members = std::move(read.members);
  members.insert_or_assign(key, std::string(value));
  if (auto written = file_.write(members, read); !written) {
    return std::unexpected(fmt::format("writing secrets file: {}", written.error()));
  }
  return {};
}

void SecretStore::drop_file_member(const std::string& key) {
  auto read = read_file();
  if (read.members.erase(key) == 0) return;
  // The member would shadow the value just stored, so its survival is worth a line.
  if (auto written = file_.write(read.members, read); !written) {
    log::warn(kTarget, "cannot remove {} from the secrets file: {}", key, written.error());
  }
}

void SecretStore::remove(std::string_view key) {
  const std::string k(key);
  auto read = read_file();
  const bool had = read.members.erase(k) > 0;
  // Also after a fall-back: an entry left in the credential store would come back once the
  // store works again.
  if (!file_mode_ && keyring_) {
    with_timeout<WriteOutcome>(
        keyring_, [account = account(k)](Keyring& kr) { return kr.remove(account); },
        keychain_timeout_);
  }
  if (had) (void)file_.write(read.members, read);
}

}  // namespace korvale::secrets
