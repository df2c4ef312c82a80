/*
 * Stores named secrets in a credential store, a private file or both, and decides on each call
 * which of the two answers. Opening sets two flags: file_mode_ bars the credential store
 * altogether, while file_only_ bars it for reads and writes but still lets remove() ask it. Reads
 * try the file first and go on to the credential store only when settled_by_file() decides
 * nothing. Writes go the other way round, with fall_back() and set_in_file() taking over when the
 * credential store gives no answer or refuses.
 */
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

using WriteOutcome = std::expected<void, std::string>;
using Place = StoreOptions::Place;

// The match is exact: "File", " file" and an empty value do not choose the file. getenv() needs a
// terminated string, which data() gives here because kModeVar is made from a literal.
bool file_mode_chosen() {
  const char* value = std::getenv(SecretStore::kModeVar.data());
  return value != nullptr && std::string_view(value) == "file";
}

// A tombstone is an ordinary member with an empty value, so with tombstones on no secret's own key
// may begin with "deleted/".
std::string tombstone(const std::string& key) { return "deleted/" + key; }

// A warning from the options' texts; an empty text says nothing.
template <class... Named>
void warn(const StoreOptions& options, std::string_view text, const Named&... named) {
  if (text.empty()) return;
  // The text is parsed at run time, so a field it names that the caller does not pass throws
  // instead of failing to compile. The result goes through "{}" so that braces inside a path or an
  // error are not parsed again.
  log::warn(options.file.log_target, "{}", fmt::format(fmt::runtime(text), named...));
}

}  // namespace

// The canonical path keeps two spellings of one directory on the same entries.
std::string SecretStore::data_dir_hash(const std::filesystem::path& data_dir) {
  // With an error code, a directory that does not exist raises no exception; the path is then
  // hashed as given, relative or not.
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(data_dir, ec);
  const auto& hashed = ec ? data_dir : canonical;
  return util::short_hash(util::to_valid_utf8(hashed.native()));
}

// The hash and the file are built from data_dir_, since the parameter has been moved from by then.
// That relies on data_dir_ being declared before both of them.
SecretStore::SecretStore(std::filesystem::path data_dir, std::shared_ptr<Keyring> keyring,
                         const StoreOptions& options)
    : data_dir_(std::move(data_dir)),
      dir_hash_(data_dir_hash(data_dir_)),
      keyring_(std::move(keyring)),
      options_(options),
      file_(data_dir_, options.file) {}

SecretStore SecretStore::open(const std::filesystem::path& data_dir,
                              std::shared_ptr<Keyring> keyring,
                              std::chrono::milliseconds keychain_timeout) {
  return open(data_dir, std::move(keyring), StoreOptions{.keychain_timeout = keychain_timeout});
}

SecretStore SecretStore::open(const std::filesystem::path& data_dir,
                              std::shared_ptr<Keyring> keyring, const StoreOptions& options) {
  SecretStore store(data_dir, std::move(keyring), options);
  // file_only_ starts out true, so this return needs no fall_back() and leaves no warning: the
  // file was asked for.
  if (options.place == Place::file || (options.place == Place::environment && file_mode_chosen())) {
    store.file_mode_ = true;
    return store;
  }
  if (options.place == Place::keychain) {
    store.file_only_ = false;
    return store;
  }
  if (!store.keyring_) {
    store.fall_back("keychain unavailable (no credential store)");
    return store;
  }
  // Only whether the read works matters, so a missing probe entry is as good as a found one. The
  // lambda owns its account string because a call that was given up on may still be running later.
  const auto probe = store.ask<KrResult>(
      [account = store.account(kProbeKey)](Keyring& k) { return k.get(account); });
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

// An empty result means no answer at all, while an error reported by the credential store arrives
// inside T, so callers check both levels.
template <class T>
std::optional<T> SecretStore::ask(std::function<T(Keyring&)> call) {
  if (!keyring_) return std::nullopt;
  return with_timeout<T>(keyring_, std::move(call), options_.keychain_timeout);
}

void SecretStore::fall_back(const std::string& reason) {
  warn(options_, options_.fell_back, fmt::arg("reason", reason),
       fmt::arg("path", file_.path().string()));
  // A store whose place the caller chose keeps asking the credential store.
  if (options_.place != Place::environment) return;
  file_only_ = true;
  warning_ = fmt::format("{}; secrets are stored in a file readable only by this user", reason);
}

// The file is read afresh on each call, with nothing cached. Callers that change it hand the same
// result back to file_.write().
SecretsFileRead SecretStore::read_file() {
  auto read = file_.read();
  using Status = SecretsFileRead::Status;
  const bool unreadable = read.status == Status::broken || read.status == Status::unavailable;
  if (unreadable && !unreadable_reported_) {
    unreadable_reported_ = true;
    warn(options_, options_.unreadable, fmt::arg("path", file_.path().string()),
         fmt::arg("problem", read.problem));
  }
  return read;
}

std::optional<Lookup> SecretStore::settled_by_file(SecretsFileRead& read,
                                                   const std::string& key) const {
  // The value is moved out of `read`, so a caller must not write these members back afterwards. A
  // member is looked for before its tombstone and wins over it.
  if (auto it = read.members.find(key); it != read.members.end()) {
    return Lookup{Lookup::Kind::found, std::move(it->second)};
  }
  if (file_only_ || (options_.tombstones && read.members.contains(tombstone(key)))) {
    return Lookup{Lookup::Kind::missing, {}};
  }
  return std::nullopt;
}

std::optional<std::string> SecretStore::get(std::string_view key) {
  const std::string k(key);
  auto read = read_file();
  if (auto settled = settled_by_file(read, k)) {
    if (settled->kind != Lookup::Kind::found) return std::nullopt;
    return std::move(settled->value);
  }
  auto found = ask<KrResult>([account = account(k)](Keyring& kr) { return kr.get(account); });
  if (!found) return std::nullopt;
  // No answer, a failed read and a missing entry all end as none here; lookup() is the call that
  // keeps them apart.
  if (auto* entry = std::get_if<KrFound>(&*found)) return std::move(entry->value);
  return std::nullopt;
}

Lookup SecretStore::lookup(std::string_view key) {
  const std::string k(key);
  auto read = read_file();
  if (auto settled = settled_by_file(read, k)) return std::move(*settled);
  // Without a credential store nothing proves the entry absent, so this must not be reported as
  // missing.
  if (!keyring_) return {Lookup::Kind::no_answer, {}};
  return lookup_within(keyring_, account(k), options_.keychain_timeout);
}

std::expected<void, std::string> SecretStore::set(std::string_view key, std::string_view value) {
  const std::string k(key);
  if (!file_only_) {
    const auto stored = ask<WriteOutcome>(
        [account = account(k), v = std::string(value)](Keyring& kr) { return kr.set(account, v); });
    if (stored && *stored) {
      // Reads prefer the file, so an old member has to go, but only once the new value is stored
      // elsewhere.
      drop_file_member(k);
      return {};
    }
    if (!stored) {
      fall_back("keychain write timed out");
    } else {
      fall_back(fmt::format("keychain write failed ({})", stored->error()));
    }
  }
  // With Place::keychain file_only_ stays false, so the next set asks the credential store again
  // and, if that works, drops this member.
  return set_in_file(k, value);
}

std::expected<void, std::string> SecretStore::set_in_file(const std::string& key,
                                                          std::string_view value) {
  auto read = read_file();
  auto members = std::move(read.members);
  if (options_.tombstones) members.erase(tombstone(key));
  members.insert_or_assign(key, std::string(value));
  if (auto written = file_.write(members, read); !written) {
    return std::unexpected(fmt::format(fmt::runtime(options_.write_failed),
                                       fmt::arg("path", file_.path().string()),
                                       fmt::arg("error", written.error())));
  }
  return {};
}

void SecretStore::drop_file_member(const std::string& key) {
  auto read = read_file();
  bool dropped = read.members.erase(key) > 0;
  // The erase stands left of || so that it also runs when the member itself was dropped.
  if (options_.tombstones) dropped = read.members.erase(tombstone(key)) > 0 || dropped;
  if (!dropped) return;
  // The member would shadow the value just stored, so its survival is worth a line.
  if (auto written = file_.write(read.members, read); !written) {
    warn(options_, options_.drop_failed, fmt::arg("key", key),
         fmt::arg("path", file_.path().string()), fmt::arg("error", written.error()));
  }
}

void SecretStore::remove(std::string_view key) {
  const std::string k(key);
  const auto read = read_file();
  auto members = read.members;
  members.erase(k);
  // Also after a fall-back: an entry left in the credential store would come back once the
  // store works again.
  const bool asked = !file_mode_;
  bool confirmed = false;
  if (asked) {
    const auto removed =
        ask<WriteOutcome>([account = account(k)](Keyring& kr) { return kr.remove(account); });
    // A timeout and a refusal both count as unconfirmed.
    confirmed = removed && *removed;
  }
  if (options_.tombstones) {
    // If removing "device-token" times out, "deleted/device-token" is written and later reads
    // report the key missing, even though the old entry may still exist.
    if (asked && !confirmed) {
      members.insert_or_assign(tombstone(k), std::string());
    } else {
      members.erase(tombstone(k));
    }
    if (asked && members.empty()) {
      file_.remove(read);
      return;
    }
  }
  // An unchanged set of members is not written, so removing an unknown key creates no file.
  if (members == read.members) return;
  if (auto written = file_.write(members, read); !written) {
    warn(options_, options_.update_failed, fmt::arg("key", k),
         fmt::arg("path", file_.path().string()), fmt::arg("error", written.error()));
  }
}

}  // namespace korvale::secrets
