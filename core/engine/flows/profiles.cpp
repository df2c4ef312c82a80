// The user's own server profiles and the choice between cloud mode and standalone mode.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/engine/flows/profiles.hpp"
#include "core/engine/flows/standalone.hpp"
#include "core/engine/kernel/action_result.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/engine/sinks/start_stop.hpp"
#include "core/log/log.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using api::ServerKind;
using api::ServerProfile;
using Code = CoreError::Code;

constexpr std::string_view kTarget = "core";
// The refusal text in normalize_profile spells out the same fourteen values; a change here needs
// the same change there and in the test's copy.
constexpr std::array<std::uint32_t, 14> kBitrates = {32,  40,  48,  56,  64,  80,  96,
                                                     112, 128, 160, 192, 224, 256, 320};
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::uint32_t kMaxStreamId = 2147483647;
constexpr std::size_t kMaxIdChars = 64;
// The Shoutcast user name's length; it goes into every login and every snapshot.
constexpr std::size_t kMaxUserChars = 100;
// Far beyond any server's password, and small enough to keep in the secret store and a request.
constexpr std::size_t kMaxPasswordBytes = 1024;

std::unexpected<CoreError> refuse(std::string_view text) {
  return std::unexpected(CoreError(Code::InvalidInput, std::string(text)));
}

// Tests whole code points instead of bytes, so a character of several bytes is judged once and by
// its real value. Stops at the first match; an empty text has none.
template <class Pred>
bool any_code_point(std::string_view text, Pred pred) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = util::decode_utf8_at(text, pos);
    if (pred(decoded.code_point)) return true;
    pos += decoded.length;
  }
  return false;
}

bool blank_or_control(char32_t c) { return util::is_white_space(c) || util::is_control(c); }

// Advances by the byte length of each decoded character: a hundred two-byte letters are 200 bytes
// but count as 100.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count)
    pos += util::decode_utf8_at(text, pos).length;
  return count;
}

// Users paste whole addresses ("https://radio.example:8000/live?x"): only the server part is
// kept, the port stays in the text so that the colon rule below can point at the port field.
std::string host_of(std::string_view typed) {
  std::string_view host = util::trim(typed);
  for (std::string_view scheme : {"http://", "https://", "icecast://", "shoutcast://"}) {
    if (!host.starts_with(scheme)) continue;
    host.remove_prefix(scheme.size());
    // The cut is made only behind a known scheme. A bare "radio.example/live" keeps its slash and
    // is refused by host_allowed.
    host = host.substr(0, host.find_first_of("/?"));
  }
  // The size test makes front() and back() valid and two different characters. "[]" becomes the
  // empty text, which host_allowed refuses.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

bool host_allowed(std::string_view host) {
  // The UTF-8 check comes before any_code_point, so the walk below decodes well-formed text only.
  if (host.empty() || host.size() > kMaxHostBytes || !util::is_valid_utf8(host)) return false;
  return !any_code_point(host, [](char32_t c) {
    return blank_or_control(c) || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\';
  });
}

// Writes the mount before it looks at the user name, so a refusal can leave the profile partly
// cleaned. Callers must drop a refused profile; save_profile works on its own copy.
std::expected<void, CoreError> clean_icecast_login(ServerProfile& p) {
  const std::string mount(util::trim(p.mount));
  if (mount.empty() || mount == "/") return refuse("mount: required for Icecast, e.g. /live");
  if (any_code_point(mount,
                     [](char32_t c) { return blank_or_control(c) || c == '?' || c == '#'; })) {
    return refuse("mount: no spaces, ? or #");
  }
  p.mount = mount.starts_with('/') ? mount : "/" + mount;
  const std::string user(util::trim(p.username));
  // In HTTP Basic credentials the first colon ends the user name, so one inside it would push the
  // rest of the name into the password. Spaces inside the name are accepted, unlike in the mount.
  if (user.find(':') != std::string::npos || any_code_point(user, util::is_control)) {
    return refuse("username: no ':' or line breaks");
  }
  if (char_count(user) > kMaxUserChars) return refuse("username: at most 100 characters");
  p.username = user.empty() ? "source" : user;
  return {};
}

// Builds the name of a profile that was left without one. It reads the port, mount and stream id
// as they stand, so it has to run after they are cleaned: host "h" with mount "m" gives "h/m", and
// Shoutcast 2 on port 8000 with stream 2 gives "h:8000 #2".
std::string name_from_address(const ServerProfile& p) {
  switch (p.kind) {
    case ServerKind::Shoutcast2:
      return fmt::format("{}:{} #{}", p.host, p.port, p.stream_id.value_or(1));
    case ServerKind::Shoutcast1:
      return fmt::format("{}:{}", p.host, p.port);
    case ServerKind::Icecast:
      break;
  }
  return fmt::format("{}{}", p.host, p.mount);
}

std::expected<void, CoreError> clean_listen_url(std::optional<std::string>& listen_url) {
  if (!listen_url) return {};
  std::string url(util::trim(*listen_url));
  // A text of only white space becomes no address at all, so later readers have one form of "none"
  // to handle.
  if (url.empty()) {
    listen_url.reset();
    return {};
  }
  std::string_view rest = url;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return refuse("listen URL: http:// or https://");
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("#/?"));
  if (authority.empty()) return refuse("listen URL: http:// or https://");
  if (authority.find('@') != std::string_view::npos) {
    return refuse("listen URL: no user name or password in it");
  }
  if (any_code_point(url, blank_or_control)) return refuse("listen URL: no spaces");
  listen_url = std::move(url);
  return {};
}

// The id becomes part of the secret store's key. An empty id passes here; save_profile has
// replaced it by then. Bytes of a non-ASCII letter fall outside the ranges and are refused.
bool id_allowed(std::string_view id) {
  return id.size() <= kMaxIdChars && std::ranges::all_of(id, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

// Uses the enum value as an index, so json_names must list the names in the order of the enum.
std::string_view kind_name(ServerKind kind) {
  return json_names(kind)[static_cast<std::size_t>(kind)];
}

}  // namespace

// Works field by field and returns at the first refusal, with the earlier fields already
// rewritten. A profile that passed comes out the same when it is put through again, which matters
// because a saved profile is edited and saved once more.
std::expected<void, CoreError> normalize_profile(ServerProfile& p) {
  p.host = host_of(p.host);
  if (!host_allowed(p.host)) return refuse("host: a server name or IP address");
  // One colon means "host:port". An IPv6 address has at least two, as "2001:db8::1" has three, and
  // so passes.
  if (std::ranges::count(p.host, ':') == 1) return refuse("host: put the port in its own field");

  const bool shoutcast = p.kind != ServerKind::Icecast;
  // For Shoutcast the port after this one must exist too, and 65535 + 1 is no longer a port
  // number.
  if (p.port == 0 || (shoutcast && p.port == 65535)) {
    return refuse("port: 1-65535 (Shoutcast also uses the next port)");
  }

  // Shoutcast requires neither text, so an empty mount or user name is accepted and stays empty.
  if (shoutcast) {
    p.mount = util::sanitize_line(p.mount, 200);
    p.username = util::sanitize_line(p.username, 100);
  } else if (auto login = clean_icecast_login(p); !login) {
    return login;
  }

  // A missing id becomes 1, but a given 0 is refused. The other two kinds keep whatever id they
  // carry, even 0.
  if (p.kind == ServerKind::Shoutcast2) {
    const std::uint32_t id = p.stream_id.value_or(1);
    if (id == 0 || id > kMaxStreamId) return refuse("stream id: 1 or more");
    p.stream_id = id;
  }

  p.format = util::ascii_lower(util::trim(p.format));
  if (p.format.empty()) p.format = "mp3";

  // The value has to match an entry exactly; 150 is refused, not moved to 160.
  if (std::ranges::find(kBitrates, p.bitrate) == kBitrates.end()) {
    return refuse(
        "bitrate: one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 kbps");
  }

  p.station_name = util::sanitize_line(p.station_name, 200);
  p.description = util::sanitize_line(p.description, 300);
  p.genre = util::sanitize_line(p.genre, 100);
  p.url = util::sanitize_line(p.url, 300);
  p.name = util::sanitize_line(p.name, 100);
  // Tested after the cleaning, so a name made of control characters also counts as empty and gets
  // the address instead.
  if (p.name.empty()) p.name = name_from_address(p);

  return clean_listen_url(p.listen_url);
}

std::expected<void, CoreError> check_profile_password(std::string_view password) {
  // This comes before the length test, so a password that is too long and also has a line break is
  // refused for the line break.
  if (any_code_point(password, util::is_control)) {
    return refuse("the password cannot contain line breaks");
  }
  if (password.size() > kMaxPasswordBytes) return refuse("password: at most 1024 bytes");
  return {};
}

namespace flows {

// Writes the password to the secret store, or removes it when it is empty. A removal leaves the
// result at its default, which counts as success below. It may block, so it is called without the
// action lock.
static std::expected<void, CoreError> store_profile_password(Core& core, const std::string& id,
                                                             const std::string& password) {
  const std::string key = profile_password_key(id);
  Secrets::Write written;
  if (password.empty()) {
    written.warning = core.secrets().with([&](secrets::SecretStore& store) {
      store.remove(key);
      return store.warning();
    });
  } else {
    written = core.secrets().set(key, password);
  }
  // The warning goes into the state before the result is looked at, so it is shown even when the
  // write failed.
  core.with_state([&](State& s) { s.secrets_warning = written.warning; });
  if (!written.result) return std::unexpected(CoreError(Code::Storage, written.result.error()));
  return {};
}

std::expected<ServerProfile, CoreError> save_profile(Core& core, ServerProfile profile,
                                                     std::optional<std::string> password) {
  // Nothing is stored for an engine that has stopped, not even the password.
  if (core.stopping()) return std::unexpected(Core::stopped_error());
  // All checks, the id's included, come before the first write, so a refused save leaves both the
  // secret store and the list untouched.
  if (auto cleaned = normalize_profile(profile); !cleaned) {
    return std::unexpected(std::move(cleaned.error()));
  }
  if (password) {
    if (auto allowed = check_profile_password(*password); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }
  if (profile.id.empty()) {
    auto id = util::random_uuid();
    if (!id) {
      return std::unexpected(CoreError(
          Code::Other, fmt::format("cannot make a profile id: {}", id.error().message())));
    }
    profile.id = std::move(*id);
  } else if (!id_allowed(profile.id)) {
    return refuse("invalid profile id");
  }
  // The secret store may wait for the credential store: never under the action lock.
  if (password) {
    // The password is stored ahead of the profile: when the store fails, the save ends here and
    // the list has no new or changed entry.
    if (auto stored = store_profile_password(core, profile.id, *password); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }

  return core.with_action([&] {
    core.with_state([&](State& s) {
      auto& profiles = s.persisted.profiles;
      // An entry with the same id is overwritten in place, so the order of the list holds. An id
      // not in the list, even one given by the caller, is appended.
      auto same = std::ranges::find(profiles, profile.id, &ServerProfile::id);
      if (same != profiles.end()) {
        *same = profile;
      } else {
        profiles.push_back(profile);
      }
      // Keeps the copy in memory in step with the secret store: an empty password forgets the
      // entry, a given one replaces it, and none at all leaves it alone.
      if (password && password->empty()) {
        s.profile_passwords.erase(profile.id);
      } else if (password) {
        s.profile_passwords.insert_or_assign(profile.id, *password);
      }
    });
    log::with(log::Level::info, kTarget, "profile saved",
              {{"profile", profile.id},
               {"kind", std::string(kind_name(profile.kind))},
               {"host", profile.host},
               {"port", std::to_string(profile.port)},
               {"tls", profile.tls ? "true" : "false"},
               {"enabled", profile.enabled ? "true" : "false"},
               {"bitrate", std::to_string(profile.bitrate)}});
    (void)persist(core);
    // Runs after the state lock is released but still under the action lock, so no other action
    // comes between the changed list and the senders.
    sync_standalone_sinks(core);
    core.mark_dirty();
    return profile;
  });
}

std::expected<void, CoreError> delete_profile(Core& core, const std::string& id) {
  auto deleted = core.with_action([&] {
    const bool found = core.with_state([&](State& s) {
      // Zero erased entries means an unknown id; the action then ends without a save or a change
      // to the senders.
      if (std::erase_if(s.persisted.profiles, [&](const ServerProfile& p) { return p.id == id; }) ==
          0) {
        return false;
      }
      s.profile_passwords.erase(id);
      return true;
    });
    if (!found) return false;
    log::with(log::Level::info, kTarget, "profile deleted", {{"profile", id}});
    (void)persist(core);
    sync_standalone_sinks(core);
    return true;
  });
  // Two failures are told apart: the outer one means the action did not run, the inner false that
  // no profile had this id.
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (!*deleted) return refuse("unknown profile");

  const std::string key = profile_password_key(id);
  // The stored password goes after the action lock is released, because the store may block, and
  // after the id proved known, so an unknown id does not touch the store.
  auto warning = core.secrets().with([&](secrets::SecretStore& store) {
    store.remove(key);
    return store.warning();
  });
  core.with_state([&](State& s) { s.secrets_warning = std::move(warning); });
  core.mark_dirty();
  return {};
}

std::vector<ServerProfile> list_profiles(const Core& core) {
  return core.with_state([](const State& s) { return s.persisted.profiles; });
}

std::expected<void, CoreError> set_mode(Core& core, api::Mode mode) {
  return flatten(core.with_action([&]() -> std::expected<void, CoreError> {
    enum class Outcome { unchanged, busy, changed };
    const Outcome outcome = core.with_state([&](State& s) {
      // Asked before the busy test, so choosing the current mode succeeds even on air and changes
      // nothing.
      if (s.persisted.mode == mode) return Outcome::unchanged;
      if (s.busy()) return Outcome::busy;
      s.persisted.mode = mode;
      // A flag left over from earlier would otherwise put the device on air as soon as standalone
      // mode is chosen.
      s.persisted.standalone.on_air = false;
      // login passes this number to the configuration fetch it starts. Raising it here sets work
      // begun in the old mode apart from work of the new one.
      ++s.login_generation;
      ++s.persisted.role_state.local_action_seq;
      s.persisted.channel_pending.reset();
      s.pushed_titles.clear();
      s.push_failures.clear();
      s.take_ack_nudged = false;
      s.config_due = true;
      // A failing save is still failing in the other mode.
      if (s.last_error && s.last_error->code() != Code::Storage) s.last_error.reset();
      return Outcome::changed;
    });
    if (outcome == Outcome::unchanged) return {};
    if (outcome == Outcome::busy) return std::unexpected(CoreError(Code::OnAir));
    // The senders are stopped after the state lock is released and before the save, with the new
    // mode already in the state.
    stop_sinks(core);
    (void)persist(core);
    log::with(log::Level::info, kTarget, "mode changed", {{"mode", std::string(log_name(mode))}});
    core.wake()->notify();
    core.mark_dirty();
    return {};
  }));
}

}  // namespace flows
}  // namespace korvale::engine
