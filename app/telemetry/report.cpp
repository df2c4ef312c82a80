#include "app/telemetry/report.hpp"

#include <fmt/format.h>

#include <charconv>
#include <csignal>
#include <map>

#include "app/telemetry/maps.hpp"
#include "app/telemetry/scrub.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/util/text.hpp"

namespace korvale::app::telemetry {
namespace {

constexpr std::size_t kMaxFrames = 128;
// The message line at its longest: every byte of the longest message a control character,
// written "\u00XX".
constexpr std::size_t kMaxLine = 6 * kMaxMessageBytes + 64;

std::string_view kind_name(Report::Kind kind) {
  switch (kind) {
    case Report::Kind::signal:
      return "signal";
    case Report::Kind::panic:
      return "panic";
    case Report::Kind::uncaught:
      return "uncaught";
  }
  return "signal";
}

std::optional<Report::Kind> kind_from(std::string_view name) {
  for (auto k : {Report::Kind::signal, Report::Kind::panic, Report::Kind::uncaught}) {
    if (kind_name(k) == name) return k;
  }
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

std::optional<std::string> unquoted(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_string()) return std::nullopt;
  return std::move(value->string);
}

template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

void read_meta(Report& r, std::string_view text) {
  auto meta = json::parse(text);
  if (!meta || !meta->is_object()) return;
  if (const auto* v = meta->find("release"); v && v->is_string()) r.release = v->string;
  if (const auto* v = meta->find("environment"); v && v->is_string()) r.environment = v->string;
  if (const auto* tags = meta->find("tags"); tags && tags->is_object()) {
    for (const auto& [name, value] : tags->object) {
      if (value.is_string()) r.tags.emplace_back(name, value.string);
    }
  }
}

// Reads one "name value" line into the report; false for a line that has no place in one.
bool read_line(Report& r, std::string_view name, std::string_view value) {
  if (name == "kind") {
    const auto k = kind_from(value);
    if (!k) return false;
    r.kind = *k;
  } else if (name == "meta") {
    read_meta(r, value);
  } else if (name == "radio") {
    if (auto radio = unquoted(value)) r.tags.emplace_back("radio", std::move(*radio));
  } else if (name == "signal") {
    const auto n = number<int>(value);
    if (!n) return false;
    r.signal = *n;
  } else if (name == "type" || name == "message" || name == "thread") {
    auto text = unquoted(value);
    if (!text) return false;
    // The file may come from an older build, whose scrubbing let more through, or be changed on
    // disk since: what is sent is what a capture of now would send.
    if (name == "message") {
      r.message = scrub_message(*text, {});
    } else if (name == "thread") {
      r.thread = util::sanitize_line(*text, kMaxThreadChars);
    } else {
      r.type = std::move(*text);
    }
  } else if (name == "time") {
    const auto t = number<std::int64_t>(value);
    if (!t) return false;
    r.time = *t;
  } else if (name == "frame") {
    const auto a = number<std::uint64_t>(value, 16);
    if (!a) return false;
    if (r.addresses.size() < kMaxFrames) r.addresses.push_back(*a);
  }
  return true;
}

// The images that the frames name, in the order of first use, and each frame's place.
struct Resolved {
  std::vector<std::size_t> images;  // indexes into the module list
  std::vector<std::optional<std::pair<std::size_t, std::uint64_t>>> frames;  // image, offset
};

Resolved resolve_frames(const Report& r, const std::vector<Module>& modules) {
  Resolved out;
  std::map<std::size_t, std::size_t> image_of;
  for (const std::uint64_t address : r.addresses) {
    const auto frame = resolve(modules, address);
    if (!frame) {
      out.frames.emplace_back();
      continue;
    }
    auto [it, fresh] = image_of.try_emplace(frame->module, out.images.size());
    if (fresh) out.images.push_back(frame->module);
    out.frames.emplace_back(std::pair{it->second, frame->offset});
  }
  return out;
}

void write_frames(json::Writer& w, const Resolved& resolved, const std::vector<Module>& modules) {
  w.key("frames");
  w.begin_array();
  // The protocol lists the outermost frame first.
  for (auto it = resolved.frames.rbegin(); it != resolved.frames.rend(); ++it) {
    w.begin_object();
    if (*it) {
      const auto [image, offset] = **it;
      w.key("package");
      w.string(modules[resolved.images[image]].name);
      w.key("instruction_addr");
      w.string(fmt::format("{:#x}", offset));
      w.key("addr_mode");
      w.string(fmt::format("rel:{}", image));
    } else {
      w.key("package");
      w.string("?");
    }
    w.end_object();
  }
  w.end_array();
}

void write_mechanism(json::Writer& w, const Report& r) {
  w.key("mechanism");
  w.begin_object();
  w.key("type");
  w.string(r.kind == Report::Kind::signal  ? "signalhandler"
           : r.kind == Report::Kind::panic ? "panic"
                                           : "terminate");
  w.key("handled");
  w.boolean(r.kind == Report::Kind::panic);
  if (r.kind == Report::Kind::signal) {
    w.key("meta");
    w.begin_object();
    w.key("signal");
    w.begin_object();
    w.key("number");
    w.integer(r.signal);
    w.key("name");
    w.string(signal_name(r.signal));
    w.end_object();
    w.end_object();
  }
  if (!r.thread.empty()) {
    w.key("data");
    w.begin_object();
    w.key("thread");
    w.string(r.thread);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return fmt::format("signal {}", signal);
  }
}

std::string signal_text(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Floating-point exception";
    case SIGABRT:
      return "Aborted";
    default:
      return fmt::format("signal {}", signal);
  }
}

namespace {

// "release", "environment" and "tags": what a pending file's meta line and a sent event share.
void write_release_and_tags(json::TextWriter& w, const Report& r) {
  w.key("release");
  w.string(r.release);
  w.key("environment");
  w.string(r.environment);
  w.key("tags");
  w.begin_object();
  for (const auto& [name, value] : r.tags) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
}

}  // namespace

std::string meta_json(const Report& r) {
  json::TextWriter w(json::Layout::compact);
  w.begin_object();
  write_release_and_tags(w, r);
  w.end_object();
  return w.take();
}

std::string pending_text(const Report& r) {
  std::string out =
      fmt::format("{}\nkind {}\nmeta {}\n", kPendingMagic, kind_name(r.kind), meta_json(r));
  if (r.kind == Report::Kind::signal) out += fmt::format("signal {}\n", r.signal);
  if (!r.type.empty()) out += fmt::format("type {}\n", quoted(r.type));
  if (!r.message.empty()) out += fmt::format("message {}\n", quoted(r.message));
  if (!r.thread.empty()) out += fmt::format("thread {}\n", quoted(r.thread));
  out += fmt::format("time {}\n", r.time);
  for (const auto a : r.addresses) out += fmt::format("frame {:x}\n", a);
  out += "maps\n";
  out += r.maps;
  return out;
}

std::optional<Report> parse_pending(std::string_view text) {
  const auto first = text.find('\n');
  if (first == std::string_view::npos || text.substr(0, first) != kPendingMagic) {
    return std::nullopt;
  }
  text.remove_prefix(first + 1);
  Report r;
  for (;;) {
    const auto nl = text.find('\n');
    // A writer killed half-way leaves no "maps" line: the frames alone are of no use.
    if (nl == std::string_view::npos || nl > kMaxLine) return std::nullopt;
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (line == "maps") break;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    if (!read_line(r, line.substr(0, space), line.substr(space + 1))) return std::nullopt;
  }
  r.maps = std::string(text);
  return r;
}

std::string event_json(const Report& r, std::string_view event_id) {
  const auto modules = parse_maps(r.maps);
  const Resolved resolved = resolve_frames(r, modules);
  json::TextWriter w(json::Layout::compact);
  w.begin_object();
  w.key("event_id");
  w.string(event_id);
  w.key("timestamp");
  w.integer(r.time);
  w.key("platform");
  w.string("native");
  w.key("level");
  w.string(r.kind == Report::Kind::panic ? "error" : "fatal");
  write_release_and_tags(w, r);

  w.key("exception");
  w.begin_object();
  w.key("values");
  w.begin_array();
  w.begin_object();
  w.key("type");
  w.string(r.kind == Report::Kind::signal ? signal_name(r.signal)
                                          : (r.type.empty() ? "panic" : r.type));
  w.key("value");
  w.string(r.kind == Report::Kind::signal ? signal_text(r.signal) : r.message);
  write_mechanism(w, r);
  w.key("stacktrace");
  w.begin_object();
  write_frames(w, resolved, modules);
  w.end_object();
  w.end_object();
  w.end_array();
  w.end_object();

  w.key("debug_meta");
  w.begin_object();
  w.key("images");
  w.begin_array();
  for (const std::size_t index : resolved.images) {
    const Module& m = modules[index];
    w.begin_object();
    w.key("type");
    w.string("elf");
    w.key("code_file");
    w.string(m.name);
    w.key("image_addr");
    w.string("0x0");
    w.key("image_size");
    w.unsigned_integer(m.end - m.base);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

std::string envelope(const Report& r, std::string_view event_id, std::string_view sent_at) {
  const std::string event = event_json(r, event_id);
  json::TextWriter head(json::Layout::compact);
  head.begin_object();
  head.key("event_id");
  head.string(event_id);
  head.key("sent_at");
  head.string(sent_at);
  head.end_object();
  json::TextWriter item(json::Layout::compact);
  item.begin_object();
  item.key("type");
  item.string("event");
  item.key("length");
  item.unsigned_integer(event.size());
  item.key("content_type");
  item.string("application/json");
  item.end_object();
  return fmt::format("{}\n{}\n{}\n", head.take(), item.take(), event);
}

}  // namespace korvale::app::telemetry
