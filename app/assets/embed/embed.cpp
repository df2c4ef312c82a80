#include "app/assets/embed/embed.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace korvale::app::assets::embed {
namespace {

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }
bool is_page(std::string_view key) { return key.ends_with(".html") || key.ends_with(".htm"); }

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A small tag scanner: enough to find scripts, style sheets and inline attributes in a built
// page; text, comments and the raw text of scripts are skipped.
class TagScanner {
 public:
  explicit TagScanner(std::string_view html) : html_(html) {}

  std::optional<std::string> first_inline_code() {
    while ((pos_ = html_.find('<', pos_)) != std::string_view::npos) {
      if (html_.substr(pos_).starts_with("<!--")) {
        const auto end = html_.find("-->", pos_ + 4);
        pos_ = end == std::string_view::npos ? html_.size() : end + 3;
        continue;
      }
      ++pos_;
      if (pos_ < html_.size() && html_[pos_] == '/') continue;
      const std::string name = lower(word());
      if (name.empty()) continue;
      bool has_src = false;
      if (auto found = attributes(has_src)) return found;
      if (name == "style") return "a style element";
      if (name == "script") {
        const auto body_end = find_ci("</script", pos_);
        const auto body = html_.substr(pos_, body_end - pos_);
        if (!has_src || !std::ranges::all_of(body, is_space)) return "an inline script";
        pos_ = body_end;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view word() {
    const auto start = pos_;
    while (pos_ < html_.size() && !is_space(html_[pos_]) && html_[pos_] != '>' &&
           html_[pos_] != '/' && html_[pos_] != '=') {
      ++pos_;
    }
    return html_.substr(start, pos_ - start);
  }

  void skip_space() {
    while (pos_ < html_.size() && is_space(html_[pos_])) ++pos_;
  }

  void skip_value() {
    skip_space();
    if (pos_ < html_.size() && (html_[pos_] == '"' || html_[pos_] == '\'')) {
      const auto end = html_.find(html_[pos_], pos_ + 1);
      pos_ = end == std::string_view::npos ? html_.size() : end + 1;
      return;
    }
    while (pos_ < html_.size() && !is_space(html_[pos_]) && html_[pos_] != '>') ++pos_;
  }

  // Reads the tag's attributes up to its ">".
  std::optional<std::string> attributes(bool& has_src) {
    while (true) {
      skip_space();
      if (pos_ >= html_.size()) return std::nullopt;
      if (html_[pos_] == '>') {
        ++pos_;
        return std::nullopt;
      }
      if (html_[pos_] == '/') {
        ++pos_;
        continue;
      }
      const std::string name = lower(word());
      if (name.empty()) {
        ++pos_;  // a stray "=": skip it
        continue;
      }
      skip_space();
      if (pos_ < html_.size() && html_[pos_] == '=') {
        ++pos_;
        skip_value();
      }
      if (name.starts_with("on")) return fmt::format("an inline event handler `{}`", name);
      if (name == "style") return "a style attribute";
      if (name == "src") has_src = true;
    }
  }

  std::size_t find_ci(std::string_view needle, std::size_t from) const {
    const std::string hay = lower(html_.substr(from));
    const auto at = hay.find(needle);
    return at == std::string::npos ? html_.size() : from + at;
  }

  std::string_view html_;
  std::size_t pos_ = 0;
};

// Every byte in a form that survives a string literal: printable ASCII as it is, the rest as
// three-digit octal escapes (never longer, so a following digit stays a character).
void append_literal(std::string& out, std::string_view bytes) {
  constexpr std::size_t kPerLine = 96;
  std::size_t column = 0;
  out += "    \"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(ch);
      ++column;
    } else {
      out += fmt::format("\\{:03o}", c);
      column += 4;
    }
    if (column >= kPerLine) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  out += "\"";
}

std::string literal(std::string_view text) {
  std::string out;
  append_literal(out, text);
  return out.substr(4);  // the indent
}

}  // namespace

std::expected<std::vector<SourceFile>, std::string> read_folder(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<SourceFile> files;
  std::filesystem::recursive_directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fmt::format("cannot read {}: {}", folder.string(), ec.message()));
  for (const auto end = std::filesystem::recursive_directory_iterator(); it != end;
       it.increment(ec)) {
    if (ec)
      return std::unexpected(fmt::format("cannot read {}: {}", folder.string(), ec.message()));
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      return std::unexpected(fmt::format("cannot read {}", it->path().string()));
    }
    files.push_back(
        {"/" + it->path().lexically_relative(folder).generic_string(), std::move(bytes)});
  }
  std::ranges::sort(files, {}, &SourceFile::key);
  return files;
}

std::expected<std::string, std::string> compress(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(fmt::format("brotli could not compress {} bytes", plain.size()));
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  const int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(length));
  return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(text.data()),
                                                     static_cast<std::size_t>(n)));
}

std::optional<std::string> inline_code(std::string_view html) {
  return TagScanner(html).first_inline_code();
}

std::expected<std::string, std::string> table_source(std::span<const SourceFile> files,
                                                     std::string_view function_name) {
  if (files.empty()) return std::unexpected(std::string("the folder holds no file"));
  std::string data;
  std::string entries;
  std::string scripts;
  std::string pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (is_page(f.key)) {
      if (auto found = inline_code(f.bytes)) {
        return std::unexpected(
            fmt::format("{} holds {}: the page may only load its own files (move it into a file)",
                        f.key, *found));
      }
      pages += fmt::format("    {{{}, {{}}, {{}}}},\n", literal(f.key));
    }
    if (is_script(f.key)) scripts += fmt::format("    {},\n", literal(sha256_source(f.bytes)));
    auto packed = compress(f.bytes);
    if (!packed) return std::unexpected(fmt::format("{}: {}", f.key, packed.error()));
    data += fmt::format("constexpr char kData{}[] =\n", i);
    append_literal(data, *packed);
    data += ";\n";
    entries += fmt::format("    {{{}, {{kData{}, sizeof kData{} - 1}}, {}}},\n", literal(f.key), i,
                           i, f.bytes.size());
  }
  const auto list = [](std::string_view type, std::string_view name, const std::string& items) {
    return items.empty() ? fmt::format("constexpr std::span<const {}> {};\n", type, name)
                         : fmt::format("constexpr {} {}[] = {{\n{}}};\n", type, name, items);
  };
  std::ostringstream out;
  out << "// Generated by embed_assets: the front end's files. Do not edit.\n"
      << "#include \"app/assets/table.hpp\"\n\n"
      << "namespace korvale::app::assets {\nnamespace {\n\n"
      << data << "\nconstexpr Entry kEntries[] = {\n"
      << entries << "};\n"
      << list("std::string_view", "kScriptHashes", scripts) << list("PageHashes", "kPages", pages)
      << "\n}  // namespace\n\n"
      << "const Table& " << function_name << "();\n"
      << "const Table& " << function_name << "() {\n"
      << "  static constexpr Table kTable{kEntries, kScriptHashes, kPages};\n"
      << "  return kTable;\n}\n\n"
      << "}  // namespace korvale::app::assets\n";
  return out.str();
}

}  // namespace korvale::app::assets::embed
