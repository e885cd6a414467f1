/*
 * Keeps generic credentials as items of the Secret Service, found again by the value of their
 * "target" attribute. open_secret_service_backend connects once and hands the service proxy to a
 * backend object, whose read and write go through the private find, while remove asks the service
 * to clear matches directly. Library errors arrive as GError and leave as BackendError, with
 * to_backend_error separating unreachable or locked storage from plain failure; kNotFound comes
 * from an empty answer instead. GLib objects sit in unique_ptr aliases, so early returns release
 * them.
 */
#include "secure_store/credential_libsecret.hpp"

#include <libsecret/secret.h>

#include <utility>

#include "veltora/build_config.hpp"

namespace veltora::auth::credential {
namespace {

constexpr const char* kContentType = "application/octet-stream";

// unique_ptr calls its deleter only for a non-null pointer, so this and the deleters below need no
// null check although the GLib functions expect a real object.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A GList of SecretItem references, as the search answers it.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// The schema is used for searching, storing and clearing alike. With SECRET_SCHEMA_NONE the schema
// name takes part in the match, so items of other schemas with the same "target" are not found.
// The entry with the null name ends the attribute list.
const SecretSchema* credential_schema() {
  // The schema keeps a bare pointer into this string, so the string must be static too and be
  // initialised first.
  static const std::string name = secret_schema_name();
  static const SecretSchema schema = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"alias", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// D-Bus strings must be UTF-8 without NUL; a NUL would silently shorten the address to another
// entry, so such texts are refused instead of passed on.
bool is_dbus_text(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// Decides between kNoStorageAccess and kFailure. The domain is compared before the code because
// GLib error codes are plain numbers that have a meaning only within their own domain.
bool is_unreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CLOSED;
  return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

// Takes ownership of the error and frees it on return; the message is copied into the result
// before that. A null error still yields a failure, so a call that failed without details is not
// lost.
BackendError to_backend_error(ErrorPtr error) {
  if (!error) return {BackendError::Kind::kFailure, "unknown Secret Service error"};
  const bool unreachable = is_unreachable(error.get());
  // Removes the "GDBus.Error:<name>: " prefix from the message and leaves domain and code alone.
  g_dbus_error_strip_remote_error(error.get());
  return {unreachable ? BackendError::Kind::kNoStorageAccess : BackendError::Kind::kFailure,
          error->message != nullptr ? error->message : ""};
}

BackendError invalid_text(std::string_view what) {
  std::string text = "the ";
  text += what;
  text += " is not UTF-8 without NUL characters";
  return {BackendError::Kind::kFailure, std::move(text)};
}

// A missing attribute reads as the empty text, so callers cannot tell the two apart. The returned
// string is a copy and may outlive the table.
std::string attribute(GHashTable* attributes, const char* key) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
  return value != nullptr ? value : "";
}

class SecretServiceBackend final : public CredentialBackend {
 public:
  explicit SecretServiceBackend(ObjectPtr<SecretService> service) : service_(std::move(service)) {}

  // The item pointer is borrowed from the list in `found`, which must stay alive until the secret
  // and the attributes have been taken from it. The target name is answered as it was asked for,
  // not read back from the item.
  std::expected<GenericCredential, BackendError> read(std::string_view target_name) override {
    if (!is_dbus_text(target_name)) return std::unexpected(invalid_text("target name"));
    const std::string target(target_name);
    // Without SECRET_SEARCH_LOAD_SECRETS the item would come back without its secret, and the null
    // check below would report a locked keyring.
    auto found = find(target, SECRET_SEARCH_LOAD_SECRETS);
    if (!found) return std::unexpected(std::move(found.error()));
    SecretItem* item = static_cast<SecretItem*>(found->get()->data);

    const SecretValuePtr value(secret_item_get_secret(item));
    if (!value) {
      // The search unlocks what it can; an item still locked cannot be read.
      return std::unexpected(
          BackendError{BackendError::Kind::kNoStorageAccess, "the keyring holding it is locked"});
    }
    gsize length = 0;
    // The pointer belongs to `value`, so the bytes are copied into the blob while `value` is still
    // in scope. The length is taken from the library, which lets a blob contain zero bytes.
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    const HashTablePtr attributes(secret_item_get_attributes(item));

    GenericCredential credential;
    credential.target_name = target;
    credential.user_name = attribute(attributes.get(), "user");
    credential.target_alias = attribute(attributes.get(), "alias");
    credential.comment = attribute(attributes.get(), "comment");
    credential.blob.assign(bytes, bytes + length);
    credential.persist = Persist::kEnterprise;
    return credential;
  }

  // Checks the four texts first, so a refused one leaves the keyring untouched. Then it either
  // updates the item found for the target or creates a new one.
  std::expected<void, BackendError> write(const GenericCredential& credential) override {
    if (!is_dbus_text(credential.target_name)) return std::unexpected(invalid_text("target name"));
    if (!is_dbus_text(credential.user_name)) return std::unexpected(invalid_text("user name"));
    if (!is_dbus_text(credential.target_alias)) return std::unexpected(invalid_text("alias"));
    if (!is_dbus_text(credential.comment)) return std::unexpected(invalid_text("comment"));

    // A table made this way owns neither keys nor values: it borrows the literals and the strings
    // of `credential`, which therefore have to outlive it. The const_casts only satisfy the C
    // signature.
    const HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                        const_cast<char*>(credential.target_name.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"),
                        const_cast<char*>(credential.user_name.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("alias"),
                        const_cast<char*>(credential.target_alias.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("comment"),
                        const_cast<char*>(credential.comment.c_str()));

    // An empty vector may answer a null data pointer, so an empty blob is passed as a valid
    // pointer with length 0.
    const char* data =
        credential.blob.empty() ? "" : reinterpret_cast<const char*>(credential.blob.data());
    const SecretValuePtr value(
        secret_value_new(data, static_cast<gssize>(credential.blob.size()), kContentType));

    // Update an existing item where it is, so that one target stays one item.
    auto found = find(credential.target_name, SECRET_SEARCH_NONE);
    // GLib expects the error pointer to be null when a call starts. It can serve several calls
    // here because each failure returns at once.
    GError* raw = nullptr;
    if (found) {
      auto* item = static_cast<SecretItem*>(found->get()->data);
      if (!secret_item_set_secret_sync(item, value.get(), nullptr, &raw)) {
        return std::unexpected(to_backend_error(ErrorPtr(raw)));
      }
      // The attributes are sent again only when one differs, which saves a bus call when just the
      // secret changed. "target" needs no comparison, since the item was found by it.
      const HashTablePtr current(secret_item_get_attributes(item));
      if (!same_attributes(current.get(), credential) &&
          !secret_item_set_attributes_sync(item, credential_schema(), attributes.get(), nullptr,
                                           &raw)) {
        return std::unexpected(to_backend_error(ErrorPtr(raw)));
      }
      return {};
    }
    // Only a definite "not found" leads on to creating an item. After another search error an item
    // might exist unseen, and storing would then add a second one for the same target.
    if (found.error().kind != BackendError::Kind::kNotFound) {
      return std::unexpected(std::move(found.error()));
    }

    std::string label(veltora::build::kProductName);
    label += " (" + credential.target_name + ")";
    // Storing by itself replaces an item only when the attributes match. With a changed user name
    // it would add a second item for the target, which is why the search above comes first.
    if (!secret_service_store_sync(service_.get(), credential_schema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   &raw)) {
      return std::unexpected(to_backend_error(ErrorPtr(raw)));
    }
    return {};
  }

  // Matches on "target" alone, so an item is removed whatever its user, alias or comment.
  std::expected<void, BackendError> remove(std::string_view target_name) override {
    if (!is_dbus_text(target_name)) return std::unexpected(invalid_text("target name"));
    const std::string target(target_name);
    const HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                        const_cast<char*>(target.c_str()));
    GError* raw = nullptr;
    if (!secret_service_clear_sync(service_.get(), credential_schema(), attributes.get(), nullptr,
                                   &raw)) {
      // The clear call answers false both for an error and for having removed nothing; only the
      // error pointer tells them apart.
      if (raw != nullptr) return std::unexpected(to_backend_error(ErrorPtr(raw)));
      return std::unexpected(BackendError{BackendError::Kind::kNotFound, "no such item"});
    }
    return {};
  }

 private:
  // The first item of the schema with this target; kNotFound when there is none.
  std::expected<ItemListPtr, BackendError> find(const std::string& target,
                                                SecretSearchFlags flags) {
    const HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                        const_cast<char*>(target.c_str()));
    GError* raw = nullptr;
    // SECRET_SEARCH_UNLOCK is added for each caller, so write also gets an item it can change.
    // SECRET_SEARCH_ALL is not set, which limits the answer to one item.
    ItemListPtr items(secret_service_search_sync(
        service_.get(), credential_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK), nullptr, &raw));
    if (raw != nullptr) return std::unexpected(to_backend_error(ErrorPtr(raw)));
    // An empty GList is a null pointer, so this covers a search that succeeded without a match.
    // Callers may thus use the first node of a returned list unchecked.
    if (!items) return std::unexpected(BackendError{BackendError::Kind::kNotFound, "no such item"});
    return items;
  }

  // An attribute the item lacks counts as equal to an empty field, because attribute() answers the
  // empty text for it.
  static bool same_attributes(GHashTable* current, const GenericCredential& credential) {
    return attribute(current, "user") == credential.user_name &&
           attribute(current, "alias") == credential.target_alias &&
           attribute(current, "comment") == credential.comment;
  }

  ObjectPtr<SecretService> service_;
};

}  // namespace

std::string secret_schema_name() {
  std::string name(veltora::build::kIdentifier);
  name += ".Credential";
  return name;
}

// SECRET_SERVICE_NONE asks for the proxy alone: no session is opened and no collections are loaded
// at this point.
std::expected<std::shared_ptr<CredentialBackend>, std::string> open_secret_service_backend() {
  GError* raw = nullptr;
  ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  if (!service) {
    ErrorPtr error(raw);
    if (error) g_dbus_error_strip_remote_error(error.get());
    return std::unexpected(error && error->message != nullptr ? std::string(error->message)
                                                              : std::string("no Secret Service"));
  }
  return std::make_shared<SecretServiceBackend>(std::move(service));
}

}  // namespace veltora::auth::credential
