/*
 * Implements the credential store on libsecret's synchronous calls, addressing an entry by a fixed
 * service name and the account. get(), set() and remove() use the simple password functions, while
 * find() searches the items itself to learn whether a match is locked. Each method gives the raw
 * error to an owner right after the call and tests it before anything else, because a null or
 * false result alone does not tell a failure from an absent entry. The calls get no cancellable,
 * so a time limit has to come from the caller.
 */
#include "core/secrets/os_keyring.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "core/secrets/secret_store.hpp"

namespace korvale::secrets {
namespace {

// Our items carry the schema's name too, so nothing of another program matches.
const SecretSchema* schema() {
  // Built once on first use and static, so the pointer handed to libsecret stays valid for the
  // rest of the program.
  static const SecretSchema kSchema = [] {
    // Zeroing leaves the name of the third attribute null, which is where libsecret stops reading
    // the list.
    SecretSchema s{};
    s.name = "com.korvale.broadcaster.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// The result is used as a C string, so kService must view null-terminated text, such as a whole
// literal.
const char* service() { return SecretStore::kService.data(); }

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// libsecret wipes the memory of the secrets it hands out when they are freed.
struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// The error itself must not be null; the check covers only its text.
std::string message(const ErrorPtr& error) {
  return error->message != nullptr ? std::string(error->message) : std::string("unknown error");
}

}  // namespace

KrResult OsKeyring::get(const std::string& account) {
  GError* raw = nullptr;
  // The attributes are variadic name and value pairs closed by the last null pointer. Without it
  // libsecret would read past the arguments.
  PasswordPtr value(secret_password_lookup_sync(schema(), nullptr, &raw, "service", service(),
                                                "account", account.c_str(), nullptr));
  const ErrorPtr error(raw);
  if (error) return KrFailed{message(error)};
  if (!value) return KrMissing{};
  return KrFound{std::string(value.get())};
}

// A search that does not unlock returns the locked matches as well, so that a locked entry is
// told from an absent one (secret_password_lookup_sync answers both as no entry).
KrResult OsKeyring::find(const std::string& account) {
  using Table = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;
  // The table has no free functions and only borrows its keys and values. That holds because the
  // search is synchronous and account outlives it; the casts are there for GLib's non-const
  // parameters.
  const Table attributes(g_hash_table_new(g_str_hash, g_str_equal), &g_hash_table_unref);
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  GError* raw = nullptr;
  // SECRET_SEARCH_ALL matters because a search for a single match could return a locked item and
  // hide an unlocked one. Leaving out SECRET_SEARCH_UNLOCK keeps the promise never to unlock.
  GList* items = secret_service_search_sync(
      nullptr, schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  const ErrorPtr error(raw);
  const std::unique_ptr<GList, void (*)(GList*)> list(
      items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  if (error) return KrFailed{message(error)};
  bool locked = false;
  for (GList* i = list.get(); i != nullptr; i = i->next) {
    auto* item = static_cast<SecretItem*>(i->data);
    if (secret_item_get_locked(item)) {
      // Only noted, since a later match may be readable: a locked item followed by an unlocked one
      // holding "v" gives KrFound "v", and the locked item alone gives KrFailed with kLocked.
      locked = true;
      continue;
    }
    const std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
        secret_item_get_secret(item), &secret_value_unref);
    // Both the secret and its text can be null, for example when the content is not text; the loop
    // then goes on to the next item.
    const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
    if (text != nullptr) return KrFound{std::string(text)};
  }
  if (locked) return KrFailed{std::string(kLocked)};
  return KrMissing{};
}

std::expected<void, std::string> OsKeyring::set(const std::string& account,
                                                const std::string& value) {
  // The label is for people browsing the store. Lookups match the attributes, so its wording does
  // not affect finding an entry.
  const std::string label = std::string(SecretStore::kService) + ": " + account;
  GError* raw = nullptr;
  // An item with the same attributes in the collection is replaced, so setting an account twice
  // leaves one entry.
  const gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw, "service",
      service(), "account", account.c_str(), nullptr);
  const ErrorPtr error(raw);
  if (error) return std::unexpected(message(error));
  if (!stored) return std::unexpected(std::string("the secret was not stored"));
  return {};
}

std::expected<void, std::string> OsKeyring::remove(const std::string& account) {
  GError* raw = nullptr;
  // FALSE without an error: there was no such entry, which counts as removed.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", service(), "account",
                             account.c_str(), nullptr);
  const ErrorPtr error(raw);
  if (error) return std::unexpected(message(error));
  return {};
}

}  // namespace korvale::secrets
