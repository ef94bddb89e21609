// A PKCS #11 module for tests: one slot with one token holding one RSA key
// and its certificate, with what real tokens do and SoftHSM does not: a PIN
// that locks after three wrong tries and reports the count running low, a
// PIN pad, and a token pulled out in the middle of an operation.
//
// Read at C_Initialize from the environment:
//   FAKE_P11_CERT  the certificate (DER file)
//   FAKE_P11_KEY   its private key (unencrypted PKCS #8 DER file)
//   FAKE_P11_PIN   the user PIN
//   FAKE_P11_MODE  words separated by commas: "pinpad" (protected
//                  authentication path), "locked" (the PIN is locked from
//                  the start), "pull" (the token goes at the first C_Sign
//                  or C_Decrypt)
// Only the functions the control calls are there; the others are null.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The only slot ID this module reports; GetTokenInfo and OpenSession reject any other ID with
// CKR_SLOT_ID_INVALID.
constexpr CK_SLOT_ID kSlot = 7;
constexpr CK_OBJECT_HANDLE kCertObject = 1, kPublicObject = 2, kPrivateObject = 3;
// The one CKA_ID shared by the certificate, public key and private key. FindObjectsInit matches
// against it and GetAttributeValue returns it for any handle.
const std::vector<uint8_t> kId = {0x42, 0x17};

// Holds the whole state of the single slot and token. Login state and the pending sign or decrypt
// operation are token-wide, not per session, so every session sees the same values.
struct Token {
  bool initialized = false;
  bool present = true;
  bool pinpad = false;
  bool pull = false;
  // Three or more means locked. Login refuses at that count, and the "locked" mode starts the
  // token there.
  int wrong = 0;  // wrong PINs since the last good one
  bool logged_in = false;
  // Open session count. Closing the last one clears logged_in.
  int sessions = 0;
  std::string pin;
  std::vector<uint8_t> cert;
  EVP_PKEY* key = nullptr;
  // Find state (one search at a time is all the control does).
  std::vector<CK_OBJECT_HANDLE> found;
  // Index into found of the next handle that FindObjects hands out.
  size_t next = 0;
  // Operation state.
  CK_OBJECT_HANDLE op_key = 0;
} token;
// Serialises the entry points on token. Each function that touches token takes it exactly once;
// SignInit, DecryptInit, Sign and Decrypt take it through their shared helpers.
std::mutex mutex;

std::vector<uint8_t> ReadFile(const char* path) {
  // A null path gives an empty buffer. An unreadable file does too, and Initialize then fails with
  // CKR_GENERAL_ERROR.
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HasWord(const char* list, const char* word) {
  if (list == nullptr) return false;
  // Both the list and the word are wrapped in commas so only whole items match. For example,
  // "pull,pinpad" becomes ",pull,pinpad," and contains ",pinpad,". A space after a comma would
  // stop the word that follows it from matching.
  std::string text = std::string(",") + list + ",";
  return text.find(std::string(",") + word + ",") != std::string::npos;
}

void Pad(CK_UTF8CHAR* out, size_t width, const char* text) {
  // PKCS #11 text fields are fixed width, blank padded and not NUL terminated. Text longer than
  // the width is cut at the width.
  std::memset(out, ' ', width);
  std::memcpy(out, text, std::min(width, std::strlen(text)));
}

CK_RV Initialize(CK_VOID_PTR) {
  std::lock_guard lock(mutex);
  if (token.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  // The token is reset before anything is read, so a failed Initialize leaves initialized false
  // and a later call can try again.
  token = Token{};
  token.cert = ReadFile(std::getenv("FAKE_P11_CERT"));
  const std::vector<uint8_t> key = ReadFile(std::getenv("FAKE_P11_KEY"));
  const unsigned char* p = key.data();
  token.key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size()));
  const char* pin = std::getenv("FAKE_P11_PIN");
  token.pin = pin ? pin : "";
  const char* mode = std::getenv("FAKE_P11_MODE");
  token.pinpad = HasWord(mode, "pinpad");
  token.pull = HasWord(mode, "pull");
  // Setting three wrong tries matches the threshold at which Login returns CKR_PIN_LOCKED.
  if (HasWord(mode, "locked")) token.wrong = 3;
  if (token.cert.empty() || token.key == nullptr) return CKR_GENERAL_ERROR;
  token.initialized = true;
  return CKR_OK;
}

CK_RV Finalize(CK_VOID_PTR) {
  std::lock_guard lock(mutex);
  if (!token.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  EVP_PKEY_free(token.key);
  token = Token{};
  return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  std::lock_guard lock(mutex);
  // Once the token has been pulled, a caller asking only for slots with a token present gets zero
  // slots. A caller asking for all slots still gets slot 7.
  const CK_ULONG n = (!present || token.present) ? 1 : 0;
  // Size query: a null list returns only the count.
  if (list == nullptr) {
    *count = n;
    return CKR_OK;
  }
  if (*count < n) {
    *count = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (n == 1) list[0] = kSlot;
  *count = n;
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  std::lock_guard lock(mutex);
  if (slot != kSlot) return CKR_SLOT_ID_INVALID;
  if (!token.present) return CKR_TOKEN_NOT_PRESENT;
  std::memset(info, 0, sizeof *info);
  Pad(info->label, sizeof info->label, "Fake Token");
  Pad(info->manufacturerID, sizeof info->manufacturerID, "Tallowmark tests");
  Pad(info->model, sizeof info->model, "fake");
  Pad(reinterpret_cast<CK_UTF8CHAR*>(info->serialNumber), sizeof info->serialNumber, "0001");
  info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
  if (token.pinpad) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  // The flags build up with the count. One wrong try gives COUNT_LOW; two give COUNT_LOW and
  // FINAL_TRY; three or more give COUNT_LOW and LOCKED.
  if (token.wrong >= 1) info->flags |= CKF_USER_PIN_COUNT_LOW;
  if (token.wrong == 2) info->flags |= CKF_USER_PIN_FINAL_TRY;
  if (token.wrong >= 3) info->flags |= CKF_USER_PIN_LOCKED;
  return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out) {
  std::lock_guard lock(mutex);
  if (slot != kSlot) return CKR_SLOT_ID_INVALID;
  if (!token.present) return CKR_TOKEN_NOT_PRESENT;
  *out = CK_SESSION_HANDLE{100} + static_cast<CK_SESSION_HANDLE>(++token.sessions);
  return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE) {
  std::lock_guard lock(mutex);
  // Closing the last session logs out, as PKCS #11 says.
  if (token.sessions > 0 && --token.sessions == 0) token.logged_in = false;
  return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR info) {
  std::lock_guard lock(mutex);
  if (!token.present) return CKR_DEVICE_REMOVED;
  std::memset(info, 0, sizeof *info);
  info->slotID = kSlot;
  // Only read-only states are reported, whether the session is public or logged in.
  info->state = token.logged_in ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
  info->flags = CKF_SERIAL_SESSION;
  return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  std::lock_guard lock(mutex);
  if (!token.present) return CKR_DEVICE_REMOVED;
  if (user != CKU_USER) return CKR_USER_TYPE_INVALID;
  if (token.logged_in) return CKR_USER_ALREADY_LOGGED_IN;
  // The lock is checked before the PIN is compared, so even the right PIN fails once three wrong
  // tries have been made.
  if (token.wrong >= 3) return CKR_PIN_LOCKED;
  // A null PIN means login through the PIN pad. It succeeds only in "pinpad" mode, and there
  // without any check.
  if (pin == nullptr) {
    if (!token.pinpad) return CKR_ARGUMENTS_BAD;
    token.logged_in = true;
    return CKR_OK;
  }
  if (std::string(reinterpret_cast<const char*>(pin), length) != token.pin) {
    // Counting from zero, the first and second wrong PINs return CKR_PIN_INCORRECT. The third
    // returns CKR_PIN_LOCKED right away.
    return ++token.wrong >= 3 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
  }
  // A good PIN resets the count, which also clears the low-count flags in GetTokenInfo.
  token.wrong = 0;
  token.logged_in = true;
  return CKR_OK;
}

CK_RV Logout(CK_SESSION_HANDLE) {
  std::lock_guard lock(mutex);
  if (!token.logged_in) return CKR_USER_NOT_LOGGED_IN;
  token.logged_in = false;
  return CKR_OK;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR match, CK_ULONG count) {
  std::lock_guard lock(mutex);
  token.found.clear();
  token.next = 0;
  for (CK_OBJECT_HANDLE object : {kCertObject, kPublicObject, kPrivateObject}) {
    // The private key stays hidden until login, as on a real token.
    if (object == kPrivateObject && !token.logged_in) continue;
    const CK_OBJECT_CLASS object_class = object == kCertObject     ? CKO_CERTIFICATE
                                         : object == kPublicObject ? CKO_PUBLIC_KEY
                                                                   : CKO_PRIVATE_KEY;
    // Every template entry must match. An empty template matches each visible object, and any
    // attribute type not handled below rejects all three. For example, {CKA_CLASS=CKO_PRIVATE_KEY}
    // before login finds nothing.
    bool matches = true;
    for (CK_ULONG i = 0; i < count; ++i) {
      const CK_ATTRIBUTE& a = match[i];
      if (a.type == CKA_CLASS) {
        matches &= a.ulValueLen == sizeof object_class &&
                   std::memcmp(a.pValue, &object_class, sizeof object_class) == 0;
      } else if (a.type == CKA_ID) {
        matches &= a.ulValueLen == kId.size() && std::memcmp(a.pValue, kId.data(), kId.size()) == 0;
      } else if (a.type == CKA_CERTIFICATE_TYPE) {
        const CK_CERTIFICATE_TYPE type = CKC_X_509;
        matches &= object == kCertObject && a.ulValueLen == sizeof type &&
                   std::memcmp(a.pValue, &type, sizeof type) == 0;
      } else {
        matches = false;
      }
    }
    if (matches) token.found.push_back(object);
  }
  return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
  std::lock_guard lock(mutex);
  *count = 0;
  // Hands out at most max handles per call, continuing where the previous call stopped. Zero
  // returned means the search is exhausted.
  while (*count < max && token.next < token.found.size())
    out[(*count)++] = token.found[token.next++];
  return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE) { return CKR_OK; }

CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
  std::lock_guard lock(mutex);
  CK_RV rv = CKR_OK;
  static const std::string kLabel = "Fake key";
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& a = attributes[i];
    std::vector<uint8_t> value;
    // CKA_ID and CKA_LABEL are answered for any handle, including unknown ones. CKA_VALUE is
    // answered only for the certificate.
    if (a.type == CKA_ID) {
      value = kId;
    } else if (a.type == CKA_LABEL) {
      value.assign(kLabel.begin(), kLabel.end());
    } else if (a.type == CKA_VALUE && object == kCertObject) {
      value = token.cert;
    } else {
      a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
      continue;
    }
    // A null pValue is a size query and only sets ulValueLen.
    if (a.pValue != nullptr) {
      if (a.ulValueLen < value.size()) {
        // A buffer that is too small, like an unknown type, marks only that entry as unavailable.
        // The loop goes on, and the call returns the code from the last entry that failed.
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_BUFFER_TOO_SMALL;
        continue;
      }
      std::memcpy(a.pValue, value.data(), value.size());
    }
    a.ulValueLen = value.size();
  }
  return rv;
}

CK_RV OperationInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  std::lock_guard lock(mutex);
  if (!token.present) return CKR_DEVICE_REMOVED;
  if (!token.logged_in) return CKR_USER_NOT_LOGGED_IN;
  // Only raw PKCS #1 v1.5 RSA on the private key is accepted. Sign and decrypt share op_key, and
  // the caller of Operate says which one to run.
  if (mechanism->mechanism != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
  if (key != kPrivateObject) return CKR_KEY_HANDLE_INVALID;
  token.op_key = key;
  return CKR_OK;
}

CK_RV SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return OperationInit(mechanism, key);
}
CK_RV DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return OperationInit(mechanism, key);
}

CK_RV Operate(bool sign, CK_BYTE_PTR in, CK_ULONG in_length, CK_BYTE_PTR out,
              CK_ULONG_PTR out_length) {
  std::lock_guard lock(mutex);
  // In "pull" mode, the first sign or decrypt removes the token and logs out before any login
  // check. pull stays set and present stays false until Finalize and Initialize reset the token.
  // From then on every call that checks presence reports removal.
  if (token.pull) {
    token.present = false;
    token.logged_in = false;
    return CKR_DEVICE_REMOVED;
  }
  if (!token.logged_in) return CKR_USER_NOT_LOGGED_IN;
  if (token.op_key == 0) return CKR_OPERATION_NOT_INITIALIZED;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(token.key, nullptr);
  size_t length = 0;
  // The first EVP call, with a null output, only yields the largest output size. It is used to
  // answer size queries and to check the caller's buffer before the real call.
  bool ok = ctx != nullptr && (sign ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            (sign ? EVP_PKEY_sign(ctx, nullptr, &length, in, in_length)
                  : EVP_PKEY_decrypt(ctx, nullptr, &length, in, in_length)) == 1;
  CK_RV rv = CKR_OK;
  if (!ok) {
    rv = sign ? CKR_DATA_INVALID : CKR_ENCRYPTED_DATA_INVALID;
  } else if (out == nullptr) {
    *out_length = length;
    EVP_PKEY_CTX_free(ctx);
    // A size query or a short buffer leaves op_key set, so the caller can repeat Sign or Decrypt
    // with a large enough buffer without calling Init again.
    return CKR_OK;  // the operation stays for the real call
  } else if (*out_length < length) {
    *out_length = length;
    EVP_PKEY_CTX_free(ctx);
    return CKR_BUFFER_TOO_SMALL;
  } else {
    ok = (sign ? EVP_PKEY_sign(ctx, out, &length, in, in_length)
               : EVP_PKEY_decrypt(ctx, out, &length, in, in_length)) == 1;
    if (ok) {
      *out_length = length;
    } else {
      rv = sign ? CKR_DATA_INVALID : CKR_ENCRYPTED_DATA_INVALID;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  // Success or failure of the real call both end the operation; another Init is needed.
  token.op_key = 0;
  return rv;
}

CK_RV Sign(CK_SESSION_HANDLE, CK_BYTE_PTR in, CK_ULONG in_length, CK_BYTE_PTR out,
           CK_ULONG_PTR out_length) {
  return Operate(true, in, in_length, out, out_length);
}
CK_RV Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR in, CK_ULONG in_length, CK_BYTE_PTR out,
              CK_ULONG_PTR out_length) {
  return Operate(false, in, in_length, out, out_length);
}

CK_FUNCTION_LIST functions = [] {
  // Value-initialised, so every entry point not assigned below stays null.
  CK_FUNCTION_LIST f{};
  f.version = {2, 40};
  f.C_Initialize = Initialize;
  f.C_Finalize = Finalize;
  f.C_GetSlotList = GetSlotList;
  f.C_GetTokenInfo = GetTokenInfo;
  f.C_OpenSession = OpenSession;
  f.C_CloseSession = CloseSession;
  f.C_GetSessionInfo = GetSessionInfo;
  f.C_Login = Login;
  f.C_Logout = Logout;
  f.C_FindObjectsInit = FindObjectsInit;
  f.C_FindObjects = FindObjects;
  f.C_FindObjectsFinal = FindObjectsFinal;
  f.C_GetAttributeValue = GetAttributeValue;
  f.C_SignInit = SignInit;
  f.C_Sign = Sign;
  f.C_DecryptInit = DecryptInit;
  f.C_Decrypt = Decrypt;
  return f;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
  if (list == nullptr) return CKR_ARGUMENTS_BAD;
  *list = &functions;
  return CKR_OK;
}
