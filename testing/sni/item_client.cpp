/*
 * Reads a tray item and its menu over a bus connection of its own, as a host would. Property reads
 * go through get(); entry() takes the menu's path from the "Menu" property, fetches the layout and
 * flattens it into a list, and click() uses entry() to find the id it sends. Nothing is cached, so
 * each call sees the item's present state. After connecting, failures show only as an empty result
 * or false, without a reason.
 */
#include "testing/sni/item_client.hpp"

#include <vector>

namespace korvale::testkit {
namespace {

constexpr int kLimitMs = 10'000;
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Appends the node itself and then its children, depth first, so entries of submenus land in the
// same flat list in menu order.
void collect(GVariant* node, std::vector<MenuEntry>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The '@' formats hand out new references to the dictionary and the array, released at the end.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  // A property missing from the dictionary keeps these values: no label, enabled.
  MenuEntry entry{id, {}, true};
  if (GVariant* label = g_variant_lookup_value(props, "label", G_VARIANT_TYPE_STRING)) {
    entry.label = g_variant_get_string(label, nullptr);
    g_variant_unref(label);
  }
  if (GVariant* enabled = g_variant_lookup_value(props, "enabled", G_VARIANT_TYPE_BOOLEAN)) {
    entry.enabled = g_variant_get_boolean(enabled);
    g_variant_unref(enabled);
  }
  out.push_back(entry);
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // The children are an array of variants, so each must be unboxed before it has the (id,
    // properties, children) shape.
    GVariant* child = g_variant_get_variant(boxed);
    collect(child, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

}  // namespace

std::expected<std::unique_ptr<ItemClient>, std::string> ItemClient::connect(
    const std::string& address, RegisteredItem item) {
  std::unique_ptr<ItemClient> c(new ItemClient);
  c->item_ = std::move(item);
  GError* error = nullptr;
  c->bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c->bus_) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("cannot connect to the bus: " + text);
  }
  return c;
}

ItemClient::~ItemClient() {
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

// Returns a reference the caller must release, or null when the call fails, be it for an unknown
// property, a vanished item or the time limit.
GVariant* ItemClient::get(const std::string& path, const char* interface,
                          const std::string& property) const {
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item_.bus_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, property.c_str()), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kLimitMs, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<std::string> ItemClient::text(const std::string& property) const {
  GVariant* value = get(item_.path, kItem, property);
  if (!value) return std::nullopt;
  std::optional<std::string> out;
  // "Menu" is an object path, not a string; without the second test entry() and click() would find
  // no menu. Values of other types give no text.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return out;
}

std::optional<MenuEntry> ItemClient::entry(const std::string& label) const {
  const auto menu = text("Menu");
  if (!menu) return std::nullopt;
  // Asks for the tree below root entry 0 without a depth limit; the empty name list requests all
  // properties.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item_.bus_name.c_str(), menu->c_str(), kMenu, "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kLimitMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  // Child 0 of the reply is the layout's revision; the tree is child 1.
  GVariant* root = g_variant_get_child_value(reply, 1);
  std::vector<MenuEntry> entries;
  collect(root, entries);
  g_variant_unref(root);
  g_variant_unref(reply);
  // The first match in menu order wins when labels repeat. An empty label matches the first node
  // without one, which can be the root.
  for (const auto& e : entries) {
    if (e.label == label) return e;
  }
  return std::nullopt;
}

bool ItemClient::click(const std::string& label) const {
  // The id comes from a fresh layout, not from an earlier entry() call. The enabled flag is not
  // checked: a greyed-out entry gets the event too.
  const auto target = entry(label);
  const auto menu = text("Menu");
  if (!target || !menu) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item_.bus_name.c_str(), menu->c_str(), kMenu, "Event",
      g_variant_new("(isvu)", target->id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kLimitMs, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace korvale::testkit
