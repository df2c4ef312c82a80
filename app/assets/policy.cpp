/*
 * Builds one page's policy: the configured text is parsed into directives, the page's placeholders
 * are filled, script-src and style-src are extended, and the directives are written back as text.
 * The numbers put into the page are the ones listed in the policy, so the changed page and the
 * returned policy must be sent together. No state is kept between calls.
 */
#include "app/assets/policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <ranges>
#include <vector>

#include "core/util/random.hpp"

namespace korvale::app::assets {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    // Trailing blanks leave start at the end of the text, and the check keeps them from adding an
    // empty word.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> out;
  for (const auto part : std::views::split(policy, ';')) {
    auto tokens = words(std::string_view(part.begin(), part.end()));
    // Skips the empty parts that ";;" or a final ";" produce, so each Directive has a name.
    if (tokens.empty()) continue;
    Directive d{std::move(tokens.front()), {}};
    d.sources.assign(std::make_move_iterator(tokens.begin() + 1),
                     std::make_move_iterator(tokens.end()));
    out.push_back(std::move(d));
  }
  return out;
}

std::string write(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::expected<std::uint64_t, std::string> random_number() {
  std::array<std::byte, 8> bytes{};
  if (auto ok = util::random_bytes(bytes); !ok) {
    return std::unexpected(fmt::format("no random bytes for a nonce: {}", ok.error().message()));
  }
  // The byte order of the machine does not matter, since the bytes are random anyway.
  return std::bit_cast<std::uint64_t>(bytes);
}

// Replaces every placeholder in the page by its own fresh number.
std::expected<std::vector<std::uint64_t>, std::string> fill_nonces(std::string& page,
                                                                   std::string_view placeholder) {
  std::vector<std::uint64_t> numbers;
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    auto n = random_number();
    if (!n) return std::unexpected(n.error());
    const std::string text = fmt::format("{}", *n);
    page.replace(at, placeholder.size(), text);
    // The search resumes behind the inserted digits, so they are not scanned again. With "12" put
    // in at 10, it goes on at 12.
    at += text.size();
    numbers.push_back(*n);
  }
  return numbers;
}

void extend(std::vector<Directive>& directives, std::string_view name,
            const std::vector<std::uint64_t>& nonces, const std::vector<std::string_view>& hashes) {
  // Without this return, a page with nothing to add would gain a script-src or style-src, and that
  // would take the place of default-src for those loads.
  if (nonces.empty() && hashes.empty()) return;
  // Names are matched exactly, and if a directive occurs twice, the first one is extended.
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) it = directives.insert(directives.end(), {std::string(name), {}});
  auto& sources = it->sources;
  if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const auto n : nonces) sources.push_back(fmt::format("'nonce-{}'", n));
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::expected<std::string, std::string> page_policy(std::string_view configured, std::string& page,
                                                    const PolicyHashes& hashes) {
  auto directives = parse(configured);
  auto script_nonces = fill_nonces(page, kScriptNoncePlaceholder);
  // On failure the page may already be partly filled, so the caller must not serve it.
  if (!script_nonces) return std::unexpected(script_nonces.error());
  auto style_nonces = fill_nonces(page, kStyleNoncePlaceholder);
  if (!style_nonces) return std::unexpected(style_nonces.error());
  extend(directives, "script-src", *script_nonces, hashes.scripts);
  extend(directives, "style-src", *style_nonces, hashes.styles);
  return write(directives);
}

}  // namespace korvale::app::assets
