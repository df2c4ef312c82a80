#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// The title sources the user sets: the manual title (cleaned; none: no manual title) and the
// now-playing file (none: no file watched). Both are saved; the title task takes them up on the
// change they mark. Nothing once the engine is stopping.
void set_manual_title(Core& core, std::optional<std::string> title);
void set_nowplaying_file(Core& core, std::optional<std::filesystem::path> path);

}  // namespace korvale::engine::flows
