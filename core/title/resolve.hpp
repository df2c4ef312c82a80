#pragma once
#include <optional>
#include <string>

#include "core/api/title_status.hpp"

namespace korvale::title {

struct ResolvedTitle {
  std::optional<std::string> title;
  api::TitleSource source = api::TitleSource::None;
  bool operator==(const ResolvedTitle&) const = default;
};

// The title in force: a usable manual title, else the now-playing file's title, else (when the
// fallback is on) a usable programme name, else none. Pure; any thread.
ResolvedTitle resolve(const std::optional<std::string>& manual,
                      const std::optional<std::string>& file_title,
                      const std::optional<std::string>& programme, bool fallback);

}  // namespace korvale::title
