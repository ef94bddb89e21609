// libtallowmark-secret.so: the key set's secret in the desktop's Secret
// Service, over libsecret-1. The only code of the control that calls GLib;
// the platform loads it with dlopen() (platform/secret_module.h describes
// the entries). Nothing here logs, and every copy of a secret the module
// receives from libsecret is wiped before it is let go.
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/secret_module.h"

#define TALLOWMARK_SECRET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kBusTimeoutMs = 2000;

const SecretSchema* KeySecretSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tallowmark.KeySecret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "profile";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Deadline cancels a GCancellable after kBusTimeoutMs unless it is ended
// first, so that a bus that accepts and then says nothing is given up.
class Deadline {
 public:
  Deadline()
      : cancellable_(g_cancellable_new()), timer_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(kBusTimeoutMs),
                            [this] { return ended_; })) {
            g_cancellable_cancel(cancellable_);
          }
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    cv_.notify_one();
    timer_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread timer_;
};

bool ProbeSecretService(const char* address) {
  GError* error = nullptr;
  Deadline deadline;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.cancellable(), &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned == TRUE;
}

}  // namespace

TALLOWMARK_SECRET_EXPORT int tallowmark_secret_abi() {
  return tallowmark::platform::kSecretModuleAbi;
}

TALLOWMARK_SECRET_EXPORT int tallowmark_secret_probe(const char* bus_address) {
  if (bus_address == nullptr || *bus_address == '\0') return 0;
  return ProbeSecretService(bus_address) ? 1 : 0;
}

TALLOWMARK_SECRET_EXPORT int tallowmark_secret_lookup(const char* profile, char* out,
                                                      std::size_t capacity, std::size_t* length) {
  using tallowmark::platform::kSecretFailed;
  if (profile == nullptr || length == nullptr || (out == nullptr && capacity > 0)) {
    return kSecretFailed;
  }
  *length = 0;
  GError* error = nullptr;
  // Nonpageable: libsecret keeps the value in memory that is never swapped
  // out, and secret_password_free() wipes it.
  gchar* value = secret_password_lookup_nonpageable_sync(KeySecretSchema(), nullptr, &error,
                                                         "profile", profile, nullptr);
  if (error != nullptr) {
    g_clear_error(&error);
    if (value != nullptr) secret_password_free(value);
    return kSecretFailed;
  }
  if (value == nullptr) return tallowmark::platform::kSecretNone;
  const std::size_t size = std::strlen(value);
  const bool fits = size <= capacity;
  if (fits) {
    // The caller's buffer holds the bytes only, without a terminator.
    std::copy_n(value, size, out);
    *length = size;
  }
  secret_password_free(value);
  return fits ? tallowmark::platform::kSecretFound : kSecretFailed;
}

TALLOWMARK_SECRET_EXPORT int tallowmark_secret_store(const char* profile, const char* label,
                                                     const char* secret) {
  if (profile == nullptr || label == nullptr || secret == nullptr) return 0;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(KeySecretSchema(), SECRET_COLLECTION_DEFAULT, label, secret,
                                 nullptr, &error, "profile", profile, nullptr);
  g_clear_error(&error);
  return stored ? 1 : 0;
}
