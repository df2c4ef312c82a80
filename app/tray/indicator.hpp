#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/shell.hpp"
#include "app/tray/registration.hpp"
#include "app/tray/tray.hpp"

namespace korvale::app::tray {

// The icons' names in the private theme folder that the indicator points the host at.
inline constexpr std::string_view kStandbyIcon = "korvale-standby";
inline constexpr std::string_view kOnAirIcon = "korvale-on-air";

// The private folder the tray's pictures are written to: <runtime
// dir>/com.korvale.broadcaster/tray.
std::filesystem::path picture_dir();

// The tray icon on AppIndicator: a StatusNotifierItem with its menu (show, toggle, quit) over
// D-Bus, or the library's XEmbed icon where no watcher runs. Menu choices run on the main thread;
// a middle click shows the window. While a watcher is on the bus, the item's registration with it
// is checked and mended (ItemRegistration). An error text when it cannot be made, never an
// exception. Main thread, once.
std::expected<std::shared_ptr<TrayHandles>, std::string> create(
    const std::shared_ptr<Shell>& shell, std::shared_ptr<Ui> ui,
    ItemRegistration::Options registration = {});

}  // namespace korvale::app::tray
