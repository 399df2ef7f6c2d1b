/*
 * Reads, stores and deletes secrets through libsecret's blocking password calls, each entry being
 * found by a service and account pair. Every operation copies its arguments into strings, lends
 * them to a temporary attribute table, makes one synchronous call and turns the outcome into a
 * `KeychainResult`. The `GError` is examined before the return value, because a null or false
 * return without an error has a meaning of its own. The only state kept between calls is the
 * constant schema.
 */
#include "nv/os/keychain_secret.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>

namespace nv::os {

namespace {

// Entries are matched by their two attributes alone, whatever schema name an item carries.
const SecretSchema* schema() {
    // Built once, on first use. `SecretSchema s{}` zeroes the unused attribute slots, and the null
    // name after the second one ends the list for libsecret.
    static const SecretSchema kSchema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &kSchema;
}

struct TableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct PasswordFree {
    // Wipes the secret before it is freed.
    void operator()(gchar* password) const noexcept { secret_password_free(password); }
};

using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// The table borrows the texts; they must outlive it.
Attributes attributes(const std::string& service, const std::string& account) {
    // No destroy functions are given, so releasing the table frees neither keys nor values. The
    // casts only satisfy GLib's non-const pointers.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<gchar*>("service"), const_cast<gchar*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<gchar*>("account"), const_cast<gchar*>(account.c_str()));
    return table;
}

// Takes ownership of `raw`, which must not be null, and frees it on return.
KeychainError error_of(GError* raw) {
    const std::unique_ptr<GError, ErrorFree> error(raw);
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
        return KeychainError::not_found();
    }
    return KeychainError::failure(error->message ? error->message : "the Secret Service failed");
}

class SecretServiceKeychain final : public Keychain {
public:
    KeychainResult<std::string> read(std::string_view service, std::string_view account) override {
        // A `string_view` need not end in a null byte, while the table needs C strings. These
        // copies also outlive the temporary table, which lasts until the call returns.
        const std::string s(service);
        const std::string a(account);
        GError* error = nullptr;
        const std::unique_ptr<gchar, PasswordFree> password(
            secret_password_lookupv_sync(schema(), attributes(s, a).get(), nullptr, &error));
        if (error) return core::fail(error_of(error));
        // Null without an error means that nothing matched, so it gives the same answer as the "no
        // such object" error.
        if (!password) return core::fail(KeychainError::not_found());
        return std::string(password.get());
    }

    KeychainResult<void> write(std::string_view service, std::string_view account,
                               std::string_view secret) override {
        const std::string s(service);
        const std::string a(account);
        // Service `mail` with account `ann` is labelled `mail (ann)`. The label is for display;
        // lookups use the attributes.
        const std::string label = s + " (" + a + ")";
        std::string text(secret);
        GError* error = nullptr;
        // An item that already has these attributes is updated, so writing twice replaces the
        // secret.
        const bool stored = secret_password_storev_sync(schema(), attributes(s, a).get(), SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), text.c_str(), nullptr, &error);
        // The copy held the secret: leave nothing of it in freed memory.
        std::fill(text.begin(), text.end(), '\0');
        if (error) return core::fail(error_of(error));
        if (!stored) return core::fail(KeychainError::failure("the Secret Service did not store the entry"));
        return {};
    }

    KeychainResult<void> remove(std::string_view service, std::string_view account) override {
        const std::string s(service);
        const std::string a(account);
        GError* error = nullptr;
        const bool removed = secret_password_clearv_sync(schema(), attributes(s, a).get(), nullptr, &error);
        if (error) return core::fail(error_of(error));
        // False without an error means there was no entry to remove.
        if (!removed) return core::fail(KeychainError::not_found());
        return {};
    }
};

}  // namespace

std::shared_ptr<Keychain> secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace nv::os
