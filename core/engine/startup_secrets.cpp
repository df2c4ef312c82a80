/*
 * Looks up and removes secrets in two places, the credential store and a JSON file in the data
 * directory. A lookup asks the store first and turns to the file on any outcome but a found value;
 * a removal tries both. Store calls pass through a time limit, and their account names carry a
 * hash of the directory, while the file uses the bare key.
 */
#include "core/engine/startup_secrets.hpp"

#include <functional>
#include <future>
#include <map>
#include <system_error>
#include <utility>
#include <variant>

#include "core/persist/json_file.hpp"
#include "core/util/hash.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"

namespace korvale::engine {
namespace {

using SecretsFile = std::map<std::string, std::string>;

// One credential-store call on a "keychain" thread of its own; none when it gives no answer in
// time. A call given up on runs on to its end detached and its answer is dropped.
template <class R>
std::optional<R> within_limit(std::function<R()> call, std::chrono::milliseconds limit) {
  // Shared with the thread, which may set its answer long after this function has given up and
  // returned.
  auto answer = std::make_shared<std::promise<R>>();
  auto future = answer->get_future();
  auto thread = util::NamedThread::spawn(
      "keychain", [answer, call = std::move(call)] { answer->set_value(call()); });
  if (!thread) return std::nullopt;
  thread->detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;  // the call threw: no answer
  }
}

}  // namespace

std::string profile_password_key(std::string_view profile_id) {
  return "profile-password/" + std::string(profile_id);
}

std::string data_dir_hash(const std::filesystem::path& data_dir) {
  // With an error code the lookup does not throw for a missing directory. Two spellings of one
  // existing directory give the same hash; without a canonical path the spelling itself counts.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(data_dir, ec);
  const auto& path = ec ? data_dir : canonical;
  return util::short_hash(util::to_valid_utf8(path.string()));
}

std::string secret_account(std::string_view key, std::string_view dir_hash) {
  return std::string(key) + "/" + std::string(dir_hash);
}

// The hash is taken from the member, since the parameter has been moved from by then. This relies
// on data_dir_ being declared before dir_hash_.
StartupSecrets::StartupSecrets(std::filesystem::path data_dir, std::shared_ptr<Keyring> keyring,
                               std::chrono::milliseconds call_limit)
    : data_dir_(std::move(data_dir)),
      dir_hash_(data_dir_hash(data_dir_)),
      keyring_(std::move(keyring)),
      call_limit_(call_limit) {}

std::optional<std::string> StartupSecrets::get(std::string_view key) const {
  if (keyring_) {
    // Captures copies and not `this`: a call given up on may outlive this object.
    std::function<KrResult()> read = [keyring = keyring_, account = account(key)] {
      return keyring->get(account);
    };
    auto found = within_limit(std::move(read), call_limit_);
    // A timeout, a missing entry and a store error all fall through to the file.
    if (found && std::holds_alternative<KrFound>(*found)) return std::get<KrFound>(*found).value;
  }
  auto file = persist::read_json<SecretsFile>(data_dir_ / kSecretsFileName, kMaxSecretsFileBytes);
  if (!file) return std::nullopt;
  auto it = file->find(std::string(key));
  if (it == file->end()) return std::nullopt;
  return it->second;
}

void StartupSecrets::remove(std::string_view key) const {
  if (keyring_) {
    std::function<std::expected<void, std::string>()> drop =
        [keyring = keyring_, account = account(key)] { return keyring->remove(account); };
    within_limit(std::move(drop), call_limit_);
  }
  const auto path = data_dir_ / kSecretsFileName;
  auto file = persist::read_json<SecretsFile>(path, kMaxSecretsFileBytes);
  // The file is rewritten only if the key was in it.
  if (!file || file->erase(std::string(key)) == 0) return;
  (void)persist::write_json(path, *file, json::Layout::pretty);
}

}  // namespace korvale::engine
