// The desktop's Secret Service is reached through a module of its own
// (libtallowmark-secret.so, built from src/secret_service over libsecret-1),
// so that nothing else links libsecret or GLib: a process starts without
// them, and loads the module with dlopen() only when it has a session bus
// to look for the service on (key_secret.cpp decides when).
//
// The module's entries are plain C functions over C types, looked up by
// name; the ABI number catches a module left over from another build of
// this interface. The looked-up secret is written into the caller's buffer
// and the module wipes its own copy; nothing is logged on either side.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowmark::platform {

// Raised whenever an entry below changes its signature or its meaning.
inline constexpr int kSecretModuleAbi = 1;

// The module's entries (extern "C"):
//   int tallowmark_secret_abi(void);
//     kSecretModuleAbi of the module's build.
//   int tallowmark_secret_probe(const char* bus_address);
//     1 when the bus at `bus_address` can be reached within a few seconds
//     and has org.freedesktop.secrets running on it (no service is started
//     for this), else 0.
//   int tallowmark_secret_lookup(const char* profile, char* out,
//                                size_t capacity, size_t* length);
//     The secret kept for the profile attribute `profile`: kSecretFound with
//     its bytes in out[0, *length) (not zero-terminated) when it fits in
//     `capacity`; kSecretNone when the service holds none; kSecretFailed
//     when the service cannot be asked or the secret does not fit (nothing
//     is written then). `length` may not be null.
//   int tallowmark_secret_store(const char* profile, const char* label,
//                               const char* secret);
//     Keeps the zero-terminated `secret` for `profile` in the default
//     collection under the item label `label`: 1 when stored, else 0.
inline constexpr const char* kSecretAbiEntry = "tallowmark_secret_abi";
inline constexpr const char* kSecretProbeEntry = "tallowmark_secret_probe";
inline constexpr const char* kSecretLookupEntry = "tallowmark_secret_lookup";
inline constexpr const char* kSecretStoreEntry = "tallowmark_secret_store";
inline constexpr int kSecretFound = 1;
inline constexpr int kSecretNone = 0;
inline constexpr int kSecretFailed = -1;

using SecretAbiFunction = int (*)();
using SecretProbeFunction = int (*)(const char* bus_address);
using SecretLookupFunction = int (*)(const char* profile, char* out, std::size_t capacity,
                                     std::size_t* length);
using SecretStoreFunction = int (*)(const char* profile, const char* label, const char* secret);

inline constexpr char kSecretModuleFile[] = "libtallowmark-secret.so";

// SecretModule: the loaded module's entries.
struct SecretModule {
  SecretProbeFunction probe = nullptr;
  SecretLookupFunction lookup = nullptr;
  SecretStoreFunction store = nullptr;
};

// LoadSecretModule: the module's entries, loaded at the first call
// (RTLD_NOW | RTLD_LOCAL) and kept for the life of the process; later calls
// give the same answer. nullopt when it is not installed, cannot be loaded
// or is of another ABI; SecretModuleProblem() then says why. Thread-safe.
//
// The module is looked for beside the program or library that holds this
// code (in its folder, then in the "tallowmark" folder there), then in the
// installed module folder. No environment variable can name another file.
[[nodiscard]] std::optional<SecretModule> LoadSecretModule();

// SecretModuleProblem: why LoadSecretModule() gave nullopt (a sentence
// naming the files looked for, or the loader's error); empty when it has
// not been tried or the module is loaded.
std::string SecretModuleProblem();

namespace secret_module_testing {
// SearchOnlyIn makes the loader forget what it found and look only in
// `folders` from now on (nullopt: where it looks normally). A module
// already loaded stays mapped.
void SearchOnlyIn(std::optional<std::vector<std::filesystem::path>> folders);
}  // namespace secret_module_testing

}  // namespace tallowmark::platform
