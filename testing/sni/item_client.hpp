#pragma once
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "testing/sni/fake_watcher.hpp"

namespace korvale::testkit {

// One entry of the item's menu as the host sees it.
struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
};

// What a tray host reads of a StatusNotifierItem, and its menu through com.canonical.dbusmenu.
// Blocking calls with a limit; any thread.
class ItemClient {
 public:
  static std::expected<std::unique_ptr<ItemClient>, std::string> connect(const std::string& address,
                                                                         RegisteredItem item);
  ~ItemClient();
  ItemClient(const ItemClient&) = delete;
  ItemClient& operator=(const ItemClient&) = delete;

  // A text property of the item ("Title", "IconName", "Status", "IconThemePath"), if readable.
  std::optional<std::string> text(const std::string& property) const;
  // The menu entry with this label, if the menu has one.
  std::optional<MenuEntry> entry(const std::string& label) const;
  // Sends the entry with this label a "clicked" event; false when there is none or the call failed.
  bool click(const std::string& label) const;

 private:
  ItemClient() = default;
  GVariant* get(const std::string& path, const char* interface, const std::string& property) const;

  GDBusConnection* bus_ = nullptr;
  RegisteredItem item_;
};

}  // namespace korvale::testkit
