// The PKCS #11 module, the token certificates and the logins.
//
// Logins: PKCS #11 keeps one login state per token for the whole process,
// while the PIN is asked once per token per control. Each control keeps its
// own session per token and remembers whether it logged in itself. A control
// that finds the token already logged in by another control still asks, and
// logs out and in again with what it was given, so that an unchecked PIN
// never unlocks a key; the other control then sees its session logged out
// and asks again at its next use.
#include "platform/pkcs11_tokens.h"
#include "platform/token_report.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/key_use.h"
#include "platform/settings.h"
#include "text/cp936.h"

namespace tallowmark::platform {

namespace {

// Bounds on what a module hands back; a real token holds far less.
constexpr CK_ULONG kMaxSlots = 256;
constexpr CK_ULONG kMaxObjects = 1024;
constexpr CK_ULONG kMaxAttribute = 1 << 20;
// Wrong PINs in a row before giving up, for a token that never locks.
constexpr int kMaxPinAttempts = 10;

#if defined(__x86_64__)
constexpr char kMultiarch[] = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr char kMultiarch[] = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr char kMultiarch[] = "i386-linux-gnu";
#elif defined(__arm__)
constexpr char kMultiarch[] = "arm-linux-gnueabihf";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr char kMultiarch[] = "powerpc64le-linux-gnu";
#elif defined(__s390x__)
constexpr char kMultiarch[] = "s390x-linux-gnu";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr char kMultiarch[] = "riscv64-linux-gnu";
#else
constexpr char kMultiarch[] = "";
#endif

// Trim: a fixed-width PKCS #11 text without its padding blanks (and NULs,
// which some modules use instead). Control characters become '?', so that a
// label never steers a terminal it is printed on.
std::string Trim(const CK_UTF8CHAR* text, size_t width) {
  size_t length = width;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  std::string out(reinterpret_cast<const char*>(text), length);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Modules

struct ModuleRef::Loaded {
  std::string path;
  CK_FUNCTION_LIST* functions = nullptr;
  int users = 0;
  bool initialized_here = false;
};

namespace {

std::mutex& ModulesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Loaded modules stay loaded for the process's life (unloading a library
// that may have left threads or handlers behind is not safe); only their
// initialisation comes and goes.
std::map<std::string, ModuleRef::Loaded*>& Modules() {
  static auto* modules = new std::map<std::string, ModuleRef::Loaded*>();
  return *modules;
}

}  // namespace

ModuleRef ModuleRef::Acquire(const std::string& path, TokenModuleState* state) {
  TokenModuleState ignored = TokenModuleState::kNotLoaded;
  TokenModuleState& reached = state != nullptr ? *state : ignored;
  reached = TokenModuleState::kNotLoaded;
  if (path.empty() || path.front() != '/') return {};
  std::lock_guard lock(ModulesMutex());
  Loaded*& module = Modules()[path];
  if (module == nullptr) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      Modules().erase(path);
      return {};
    }
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* functions = nullptr;
    if (get_list == nullptr || get_list(&functions) != CKR_OK || functions == nullptr ||
        functions->version.major != 2) {
      ::dlclose(handle);
      Modules().erase(path);
      reached = TokenModuleState::kNotPkcs11;
      return {};
    }
    module = new Loaded{path, functions, 0, false};
  }
  if (module->users == 0) {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = module->functions->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
      reached = TokenModuleState::kNotStarted;
      return {};
    }
    // Initialised by someone else in the process: theirs to finalise.
    module->initialized_here = rv == CKR_OK;
  }
  ++module->users;
  reached = TokenModuleState::kStarted;
  return ModuleRef(module);
}

void ModuleRef::Release() {
  if (module_ == nullptr) return;
  std::lock_guard lock(ModulesMutex());
  if (--module_->users == 0 && module_->initialized_here) {
    module_->functions->C_Finalize(nullptr);
    module_->initialized_here = false;
  }
  module_ = nullptr;
}

ModuleRef::ModuleRef(const ModuleRef& other) : module_(other.module_) {
  if (module_ != nullptr) {
    std::lock_guard lock(ModulesMutex());
    ++module_->users;
  }
}

ModuleRef& ModuleRef::operator=(const ModuleRef& other) {
  if (this != &other) {
    ModuleRef copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ModuleRef::ModuleRef(ModuleRef&& other) noexcept : module_(other.module_) {
  other.module_ = nullptr;
}

ModuleRef& ModuleRef::operator=(ModuleRef&& other) noexcept {
  if (this != &other) {
    Release();
    module_ = other.module_;
    other.module_ = nullptr;
  }
  return *this;
}

ModuleRef::~ModuleRef() { Release(); }

CK_FUNCTION_LIST* ModuleRef::functions() const { return module_ ? module_->functions : nullptr; }

const std::string& ModuleRef::path() const {
  static const std::string kNone;
  return module_ ? module_->path : kNone;
}

std::string TokenModulePath() {
  if (std::optional<SettingsFile> settings = SettingsFile::Open(SettingsFile::DefaultPath())) {
    if (std::optional<std::string> module = settings->String("pkcs11Module")) return *module;
  }
  if (kMultiarch[0] == '\0') return {};
  const std::string dir = std::string("/usr/lib/") + kMultiarch + "/";
  for (const char* name : {"p11-kit-proxy.so", "libp11-kit.so.0"}) {
    if (FileExists(dir + name)) return dir + name;
  }
  return {};
}

std::string TokenKey::Identity() const {
  std::string out = module.path();
  for (const std::string* part : {&manufacturer, &model, &serial, &label}) {
    out.push_back('\n');
    out += *part;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading the tokens

namespace {

// Session: a session closed when it goes.
class ScopedSession {
 public:
  ScopedSession(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) : f_(f) {
    if (f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_) != CKR_OK) {
      handle_ = CK_INVALID_HANDLE;
    }
  }
  ~ScopedSession() {
    if (handle_ != CK_INVALID_HANDLE) f_->C_CloseSession(handle_);
  }
  ScopedSession(const ScopedSession&) = delete;
  ScopedSession& operator=(const ScopedSession&) = delete;
  CK_SESSION_HANDLE handle() const { return handle_; }

 private:
  CK_FUNCTION_LIST* f_;
  CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
};

// FindObjects: the objects matching `attributes`, in the module's order.
std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                          std::vector<CK_ATTRIBUTE> attributes, CK_ULONG limit) {
  std::vector<CK_OBJECT_HANDLE> out;
  if (f->C_FindObjectsInit(session, attributes.data(), static_cast<CK_ULONG>(attributes.size())) !=
      CKR_OK) {
    return out;
  }
  CK_OBJECT_HANDLE batch[32];
  while (out.size() < limit) {
    CK_ULONG count = 0;
    if (f->C_FindObjects(session, batch, 32, &count) != CKR_OK || count == 0) break;
    out.insert(out.end(), batch, batch + std::min<CK_ULONG>(count, 32));
  }
  f->C_FindObjectsFinal(session);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Attribute: one variable-length attribute's value; nullopt when the object
// has none (or an unreasonably large one).
std::optional<std::vector<uint8_t>> Attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                              CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
      attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > kMaxAttribute) {
    return std::nullopt;
  }
  std::vector<uint8_t> value(attribute.ulValueLen);
  attribute.pValue = value.data();
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
      attribute.ulValueLen > value.size()) {
    return std::nullopt;
  }
  value.resize(attribute.ulValueLen);
  return value;
}

std::vector<CK_SLOT_ID> SlotsWithToken(CK_FUNCTION_LIST* f) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return {};
    count = std::min(count, kMaxSlots);
    std::vector<CK_SLOT_ID> slots(count);
    const CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv == CKR_BUFFER_TOO_SMALL) continue;  // a token came in meanwhile
    if (rv != CKR_OK) return {};
    slots.resize(std::min<CK_ULONG>(count, slots.size()));
    return slots;
  }
  return {};
}

// IsSigningCertificate: an RSA key, or an elliptic-curve key on P-256 or
// P-384, the curves the control signs with.
bool IsSigningCertificate(const CertEntry& entry) {
  X509* x509 = entry.x509();
  const EVP_PKEY* key = x509 ? X509_get0_pubkey(x509) : nullptr;
  if (key == nullptr) return false;
  if (EVP_PKEY_is_a(key, "RSA")) return true;
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char curve[32] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length) != 1) {
    return false;
  }
  const std::string_view name(curve, length);
  return name == "prime256v1" || name == "secp384r1" || name == "P-256" || name == "P-384";
}

bool HasKeyObject(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, std::vector<uint8_t>& id) {
  for (CK_OBJECT_CLASS object_class : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
    std::vector<CK_ATTRIBUTE> match = {
        {CKA_CLASS, &object_class, sizeof object_class},
        {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
    };
    if (!FindObjects(f, session, match, 1).empty()) return true;
  }
  return false;
}

}  // namespace

TokenModuleProbe ProbeTokenModule(const std::string& path) {
  TokenModuleProbe probe;
  const ModuleRef module = ModuleRef::Acquire(path, &probe.state);
  if (!module) return probe;
  // A slot may hold an uninitialised token (SoftHSM always offers one):
  // only initialised tokens can carry certificates, so only they count.
  for (CK_SLOT_ID slot : SlotsWithToken(module.functions())) {
    CK_TOKEN_INFO info{};
    if (module.functions()->C_GetTokenInfo(slot, &info) == CKR_OK &&
        (info.flags & CKF_TOKEN_INITIALIZED) != 0) {
      ++probe.tokens;
    }
  }
  return probe;
}

TokenCertificates ReadTokenCertificates() {
  TokenCertificates out;
  ModuleRef module = ModuleRef::Acquire(TokenModulePath());
  if (!module) return out;
  CK_FUNCTION_LIST* f = module.functions();
  for (CK_SLOT_ID slot : SlotsWithToken(f)) {
    CK_TOKEN_INFO info{};
    if (f->C_GetTokenInfo(slot, &info) != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED) == 0) {
      continue;
    }
    ScopedSession session(f, slot);
    if (session.handle() == CK_INVALID_HANDLE) continue;
    auto token = std::make_shared<TokenKey>();
    token->slot = slot;
    token->label = Trim(info.label, sizeof info.label);
    token->manufacturer = Trim(info.manufacturerID, sizeof info.manufacturerID);
    token->model = Trim(info.model, sizeof info.model);
    token->serial = Trim(info.serialNumber, sizeof info.serialNumber);
    CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE cert_type = CKC_X_509;
    const std::vector<CK_OBJECT_HANDLE> certs =
        FindObjects(f, session.handle(),
                    {{CKA_CLASS, &cert_class, sizeof cert_class},
                     {CKA_CERTIFICATE_TYPE, &cert_type, sizeof cert_type}},
                    kMaxObjects);
    for (CK_OBJECT_HANDLE object : certs) {
      std::optional<std::vector<uint8_t>> value = Attribute(f, session.handle(), object, CKA_VALUE);
      std::optional<std::vector<uint8_t>> id = Attribute(f, session.handle(), object, CKA_ID);
      if (!value) continue;
      if (!id || id->empty() || !HasKeyObject(f, session.handle(), *id)) {
        // Authorities' certificates (a trust module's anchors) have no key
        // on any token; only the others are worth a word to the user.
        const std::optional<std::vector<uint8_t>> category =
            Attribute(f, session.handle(), object, CKA_CERTIFICATE_CATEGORY);
        CK_ULONG category_value = 0;
        if (category && category->size() == sizeof category_value) {
          std::memcpy(&category_value, category->data(), sizeof category_value);
        }
        constexpr CK_ULONG kCategoryAuthority = 2;  // PKCS #11's "authority"
        if (category_value == kCategoryAuthority) continue;
        SkippedTokenCertificate skipped{token->label, {}};
        if (std::optional<std::vector<uint8_t>> label =
                Attribute(f, session.handle(), object, CKA_LABEL)) {
          skipped.label.assign(label->begin(), label->end());
        }
        out.skipped.push_back(std::move(skipped));
        continue;
      }
      auto key = std::make_shared<TokenKey>(*token);
      key->module = module;
      key->id = std::move(*id);
      if (std::optional<std::vector<uint8_t>> label =
              Attribute(f, session.handle(), object, CKA_LABEL)) {
        key->object_label.assign(label->begin(), label->end());
      }
      std::shared_ptr<const CertEntry> entry = ParseCertEntry(*value, true, std::move(key));
      if (entry && IsSigningCertificate(*entry)) out.entries.push_back(std::move(entry));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Sessions and logins

struct TokenSessions::Session {
  ModuleRef module;
  std::string identity;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  bool logged_in = false;

  void Close() {
    if (handle != CK_INVALID_HANDLE && module) module.functions()->C_CloseSession(handle);
    handle = CK_INVALID_HANDLE;
    logged_in = false;
  }
  ~Session() { Close(); }
};

TokenSessions::TokenSessions() = default;
TokenSessions::~TokenSessions() = default;

// KeySessions::State (pkcs11_tokens.h) is complete here, so its owner is
// made and destroyed here too: key_use needs nothing of the tokens.
KeySessions::KeySessions() : state_(std::make_unique<State>()) {}
KeySessions::~KeySessions() = default;

TokenSessions::Session& TokenSessions::For(const TokenKey& key) {
  const std::string identity = key.Identity();
  for (auto& session : sessions_) {
    if (session->identity == identity) return *session;
  }
  auto session = std::make_unique<Session>();
  session->module = key.module;
  session->identity = identity;
  session->slot = key.slot;
  sessions_.push_back(std::move(session));
  return *sessions_.back();
}

void TokenSessions::Drop(Session& session) {
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [&](const auto& s) { return s.get() == &session; }),
                  sessions_.end());
}

namespace {

bool TokenGone(CK_RV rv) {
  return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_ERROR ||
         rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
         rv == CKR_TOKEN_NOT_RECOGNIZED || rv == CKR_SLOT_ID_INVALID;
}

bool SameToken(const TokenKey& key, const CK_TOKEN_INFO& info) {
  return Trim(info.label, sizeof info.label) == key.label &&
         Trim(info.serialNumber, sizeof info.serialNumber) == key.serial &&
         Trim(info.model, sizeof info.model) == key.model &&
         Trim(info.manufacturerID, sizeof info.manufacturerID) == key.manufacturer;
}

// LocateToken: the slot the token is in now (the one it was seen in first,
// else any other); false when it is not present.
bool LocateToken(CK_FUNCTION_LIST* f, const TokenKey& key, CK_SLOT_ID& slot) {
  CK_TOKEN_INFO info{};
  if (f->C_GetTokenInfo(slot, &info) == CKR_OK && SameToken(key, info)) return true;
  for (CK_SLOT_ID other : SlotsWithToken(f)) {
    if (f->C_GetTokenInfo(other, &info) == CKR_OK && SameToken(key, info)) {
      slot = other;
      return true;
    }
  }
  return false;
}

// Login: logs the session in as the user, asking the PIN through the
// calling control's interface. False when the user cancels, the token is
// locked or gone, or no PIN can be asked.
bool Login(CK_FUNCTION_LIST* f, TokenSessions::Session& session, const TokenKey& key,
           const CertEntry& entry) {
  const KeyUseContext* context = CurrentKeyUse();
  ui::UserInterface* ui = context != nullptr ? context->ui : nullptr;
  bool after_wrong = false;
  for (int attempt = 0; attempt < kMaxPinAttempts; ++attempt) {
    CK_TOKEN_INFO info{};
    if (f->C_GetTokenInfo(session.slot, &info) != CKR_OK) return false;
    if ((info.flags & CKF_USER_PIN_LOCKED) != 0) return false;
    if ((info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
      // A PIN pad: the token asks the user itself.
      CK_RV rv = f->C_Login(session.handle, CKU_USER, nullptr, 0);
      if (rv == CKR_USER_ALREADY_LOGGED_IN) {
        f->C_Logout(session.handle);
        rv = f->C_Login(session.handle, CKU_USER, nullptr, 0);
      }
      return rv == CKR_OK;
    }
    if (ui == nullptr) return false;
    ui::PinRequest request;
    request.token = GbkFromUtf8(key.label);
    request.certificate = NameToStr(entry.subject()).value_or(std::string());
    request.after_wrong = after_wrong;
    request.origin = CurrentPageOrigin();
    if ((info.flags & CKF_USER_PIN_FINAL_TRY) != 0) {
      request.final_try = true;
      request.retries_left = 1;
    }
    std::optional<ui::SecretText> pin = ui->Pin(request);
    if (!pin) return false;
    auto* text = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin->view().data()));
    const auto length = static_cast<CK_ULONG>(pin->view().size());
    CK_RV rv = f->C_Login(session.handle, CKU_USER, text, length);
    if (rv == CKR_USER_ALREADY_LOGGED_IN) {
      // Logged in by another control: check this PIN all the same.
      f->C_Logout(session.handle);
      rv = f->C_Login(session.handle, CKU_USER, text, length);
    }
    pin->Wipe();
    if (rv == CKR_OK) return true;
    if (rv != CKR_PIN_INCORRECT && rv != CKR_PIN_INVALID && rv != CKR_PIN_LEN_RANGE) return false;
    after_wrong = true;
  }
  return false;
}

// Ready: the control's session on the token, logged in; null when the key
// cannot be used now.
TokenSessions::Session* Ready(TokenSessions& sessions, const CertEntry& entry) {
  const TokenKey& key = *entry.token;
  CK_FUNCTION_LIST* f = key.module.functions();
  if (f == nullptr) return nullptr;
  TokenSessions::Session& session = sessions.For(key);
  if (!LocateToken(f, key, session.slot)) {
    sessions.Drop(session);
    return nullptr;
  }
  if (session.handle != CK_INVALID_HANDLE) {
    CK_SESSION_INFO info{};
    const CK_RV rv = f->C_GetSessionInfo(session.handle, &info);
    if (rv != CKR_OK || info.slotID != session.slot) {
      session.Close();
    } else if (info.state != CKS_RO_USER_FUNCTIONS && info.state != CKS_RW_USER_FUNCTIONS) {
      session.logged_in = false;  // logged out meanwhile (by another control)
    }
  }
  if (session.handle == CK_INVALID_HANDLE &&
      f->C_OpenSession(session.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session.handle) !=
          CKR_OK) {
    session.handle = CK_INVALID_HANDLE;
    sessions.Drop(session);
    return nullptr;
  }
  if (!session.logged_in) {
    if (!Login(f, session, key, entry)) {
      sessions.Drop(session);
      return nullptr;
    }
    session.logged_in = true;
  }
  return &session;
}

enum class Operation { kSign, kDecrypt };

bool IsEcKey(const CertEntry& entry) {
  X509* x509 = entry.x509();
  const EVP_PKEY* key = x509 ? X509_get0_pubkey(x509) : nullptr;
  return key != nullptr && EVP_PKEY_is_a(key, "EC");
}

TokenResult Run(Operation operation, const CertEntry& entry, std::span<const uint8_t> input,
                std::vector<uint8_t>& output) {
  if (!entry.token) return TokenResult::kNoKey;
  // Outside any method a one-off set of sessions serves (and is closed
  // again) so that nothing outlives the call.
  const KeyUseContext* context = CurrentKeyUse();
  std::optional<TokenSessions> own;
  TokenSessions* sessions = nullptr;
  if (context != nullptr && context->sessions != nullptr) {
    sessions = &context->sessions->state().tokens;
  } else {
    sessions = &own.emplace();
  }
  CK_FUNCTION_LIST* f = entry.token->module.functions();
  // A second round only when the login was lost between the check and the
  // operation.
  for (int round = 0; round < 2; ++round) {
    TokenSessions::Session* session = Ready(*sessions, entry);
    if (session == nullptr) return TokenResult::kNoKey;
    CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
    std::vector<uint8_t> id = entry.token->id;
    const std::vector<CK_OBJECT_HANDLE> keys =
        FindObjects(f, session->handle,
                    {{CKA_CLASS, &key_class, sizeof key_class},
                     {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}},
                    1);
    if (keys.empty()) return TokenResult::kNoKey;
    // Decryption is RSA only (an envelope's key transport); signing follows
    // the key.
    CK_MECHANISM mechanism{
        operation == Operation::kSign && IsEcKey(entry) ? CKM_ECDSA : CKM_RSA_PKCS, nullptr, 0};
    auto* data = const_cast<CK_BYTE*>(input.data());
    const auto data_length = static_cast<CK_ULONG>(input.size());
    CK_RV rv = operation == Operation::kSign
                   ? f->C_SignInit(session->handle, &mechanism, keys[0])
                   : f->C_DecryptInit(session->handle, &mechanism, keys[0]);
    CK_ULONG length = 0;
    if (rv == CKR_OK) {
      rv = operation == Operation::kSign
               ? f->C_Sign(session->handle, data, data_length, nullptr, &length)
               : f->C_Decrypt(session->handle, data, data_length, nullptr, &length);
    }
    if (rv == CKR_OK) {
      if (length > kMaxAttribute) return TokenResult::kFailed;
      output.assign(length, 0);
      rv = operation == Operation::kSign
               ? f->C_Sign(session->handle, data, data_length, output.data(), &length)
               : f->C_Decrypt(session->handle, data, data_length, output.data(), &length);
      output.resize(std::min<size_t>(length, output.size()));
    }
    if (rv == CKR_OK) return TokenResult::kDone;
    if (rv == CKR_USER_NOT_LOGGED_IN) {
      session->logged_in = false;
      continue;
    }
    if (TokenGone(rv)) {
      sessions->Drop(*session);
      return TokenResult::kNoKey;
    }
    return TokenResult::kFailed;
  }
  return TokenResult::kNoKey;
}

}  // namespace

TokenResult TokenSign(const CertEntry& entry, std::span<const uint8_t> input,
                      std::vector<uint8_t>& signature) {
  return Run(Operation::kSign, entry, input, signature);
}

TokenResult TokenDecrypt(const CertEntry& entry, std::span<const uint8_t> wrapped,
                         std::vector<uint8_t>& plain) {
  return Run(Operation::kDecrypt, entry, wrapped, plain);
}

}  // namespace tallowmark::platform
