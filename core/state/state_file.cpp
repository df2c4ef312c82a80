#include "core/state/state_file.hpp"

#include <algorithm>
#include <string>

#include "core/log/log.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/persist/set_aside.hpp"
#include "core/util/read_file.hpp"
#include "core/util/text.hpp"

namespace korvale::state {
namespace {

constexpr std::string_view kTarget = "persist";

// The one failure of producing the file's text, as an error code with its own message.
class StateTextCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "state file"; }
  std::string message(int) const override { return "path contains invalid UTF-8 characters"; }
};

std::error_code invalid_path_text() {
  static const StateTextCategory category;
  return {1, category};
}

template <class Fields>
void write_members(json::Writer& w, const PersistedState& state, const Fields& fields) {
  std::apply(
      [&](const auto&... f) { ((w.key(f.key), json::write_value(w, state.*(f.member))), ...); },
      fields);
}

// Error texts can carry the file's own bytes (a JSON string in a message): cut and cleaned
// before they reach the log.
constexpr std::size_t kMaxLoggedErrorChars = 300;

std::string loggable(std::string_view error) {
  return util::sanitize_line(error, kMaxLoggedErrorChars);
}

// Keeps a state file we could not read at all out of the way of the next save.
void move_unreadable_aside(const std::filesystem::path& data_dir) {
  if (const auto ec = persist::set_aside(data_dir / PersistedState::kFileName,
                                         PersistedState::kUnreadableName)) {
    log::error(kTarget, "cannot move the unreadable state file aside: {}", ec.message());
  } else {
    log::error(kTarget, "unreadable state file moved aside to {}",
               (data_dir / PersistedState::kUnreadableName).string());
  }
}

// Values that came from outside are brought back into their ranges, so that the next save
// writes only what the next load can read.
void sanitize(PersistedState& state) {
  state.loudness = state.loudness.sanitized();
  state.gain_db = std::clamp(state.gain_db, backend::kMinGainDb, backend::kMaxGainDb);
}

}  // namespace

PersistedState PersistedState::load(const std::filesystem::path& data_dir) {
  using Kind = util::ReadError::Kind;
  auto text = util::read_file(data_dir / kFileName, {.max_bytes = kMaxFileBytes});
  if (!text && text.error().kind == Kind::missing) return {};
  if (!text && text.error().kind == Kind::unreadable) {
    log::error(kTarget, "cannot read state file: {}", loggable(text.error().message));
    move_unreadable_aside(data_dir);
    return {};
  }
  // Too large, or not a state file: set aside alike.
  std::string error;
  if (text) {
    auto state = json::from_text<PersistedState>(*text);
    if (state) {
      sanitize(*state);
      return std::move(*state);
    }
    error = std::move(state.error().message);
  } else {
    error = std::move(text.error().message);
  }
  log::error(kTarget, "state file unreadable, starting fresh: {}", loggable(error));
  (void)persist::set_aside(data_dir / kFileName, kCorruptName);
  return {};
}

std::expected<std::string, std::error_code> PersistedState::to_bytes() const {
  // The writer would replace invalid bytes, and the watcher would then look for another file.
  if (nowplaying_file && !util::is_valid_utf8(*nowplaying_file)) {
    return std::unexpected(invalid_path_text());
  }
  return json::to_text(*this, json::Layout::pretty);
}

std::expected<void, std::error_code> PersistedState::write(const std::filesystem::path& data_dir,
                                                           std::string_view bytes) {
  return persist::atomic_write(data_dir / kFileName, bytes, true);
}

void PersistedState::keep_local_settings(const PersistedState& other) {
  mode = other.mode;
  profiles = other.profiles;
  standalone = other.standalone;
}

void PersistedState::json_write(json::Writer& w) const {
  w.begin_object();
  write_members(w, *this, head_fields());
  role::write_flat(w, role_state);
  write_members(w, *this, tail_fields());
  w.end_object();
}

json::Status PersistedState::json_read(const json::Value& v, PersistedState& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct PersistedState");
  std::vector<const json::Value::Member*> rest;
  if (auto s = json::read_record(v, out, &rest); !s) return s;
  return role::read_flat(rest, out.role_state);
}

}  // namespace korvale::state
