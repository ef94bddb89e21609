// The key set's secret: the random value the private keys of a profile are
// encrypted under.
//
// Where the desktop's Secret Service is reachable (a D-Bus session bus on
// which org.freedesktop.secrets is running: GNOME Keyring, KWallet), the
// secret is kept there, under the profile's absolute folder, and the profile
// itself holds no more than a note ("secret-service") saying so. Anyone who
// can read the profile, a backup or a copied home folder then still lacks
// what the key files need. Only where no such service is reachable does the
// secret live in a file of the key set ("secret", 64 hexadecimal characters,
// mode 0600), as it always has.
//
// The service is reached through libtallowmark-secret.so (secret_module.h),
// loaded only in a process that has a session bus address. Where that
// module is missing the service counts as unreachable, with one exception
// kept for safety: a key set noted as kept in the service never gets a new
// secret file beside its keys (they could not be opened under it).
//
// A profile with a secret file moves it into the service the first time it
// is used where one is reachable: the secret is stored, read back and
// compared, the note is written, and only then is the file overwritten and
// removed, so a crash at any point loses no key.
//
// The file is written whole or not at all: a temporary file beside it is
// written and flushed, then linked to its name (which fails where another
// process made one first). A damaged secret file (empty or short, as a crash
// of an older version could leave) counts as absent while the key set holds
// no key; with keys beside it, it is left alone and nothing is made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ui/secret.h"

namespace tallowmark::platform {

// kKeySecretFile: the secret's file in the key set, where it is kept in one.
inline constexpr char kKeySecretFile[] = "secret";

// LoadKeySecret: the secret of the key set in `dir` (64 hexadecimal
// characters), or nullopt when there is none (or it cannot be had). With
// `create`, one is made where the key set has none yet. Changes to the key
// set's secret are made under an exclusive lock on `dir`.
[[nodiscard]] std::optional<ui::SecretText> LoadKeySecret(const std::filesystem::path& dir,
                                                          bool create);

// KeySecretLocation: where the current profile's key secret is kept (or
// would be made): "secret-service" or "file".
std::string_view KeySecretLocation();

// SecretServiceReachable: whether the session bus can be reached and has a
// Secret Service running on it. No service is ever started for this, and
// the answer comes within a few seconds at most.
bool SecretServiceReachable();

// SecretServiceModuleProblem: where the process has a session bus but the
// module that reaches the Secret Service cannot be loaded, why (a sentence
// naming the module's paths or the loader's error); otherwise empty.
std::string SecretServiceModuleProblem();

}  // namespace tallowmark::platform
