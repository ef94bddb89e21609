/*
 * Sorts the bytes of an imported file into certificates, CRLs or one PKCS #12 structure, and opens
 * such a structure under a password. ReadImportItems sends input holding a PEM begin marker to
 * ReadPemItems. ReadPemItems reads block by block and refuses the whole file at the first block
 * that is not a whole certificate or CRL. Other input is tried as one DER certificate, then a CRL,
 * then PKCS #12, and each must use every byte. OpenPkcs12 checks the MAC before parsing, so a
 * wrong password is reported apart from a damaged file.
 */
#include "platform/cert_import.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "text/byte_view.h"

namespace tallowmark::platform {
namespace {

// True only when the parser accepts the bytes and its cursor stops exactly at their end. A
// 300-byte certificate followed by 2 stray bytes parses but leaves the cursor 2 short, so it is
// refused. The object is freed at once; only the verdict is kept.
template <typename T, typename Parse>
bool ParsesWhole(std::span<const uint8_t> der, Parse parse, void (*release)(T*)) {
  const unsigned char* cursor = der.data();
  T* object = parse(nullptr, &cursor, static_cast<long>(der.size()));
  if (object == nullptr) return false;
  release(object);
  return cursor == der.data() + der.size();
}

bool IsCertificate(std::span<const uint8_t> der) {
  return ParsesWhole<X509>(der, d2i_X509, X509_free);
}
bool IsCrl(std::span<const uint8_t> der) {
  return ParsesWhole<X509_CRL>(der, d2i_X509_CRL, X509_CRL_free);
}

bool LooksLikePem(std::span<const uint8_t> data) {
  const std::string_view text = AsChars(data);
  return text.find("-----BEGIN ") != std::string_view::npos;
}

// ReadPemItems: every block must be a certificate or a CRL; the whole file
// is refused otherwise, so that nothing is half imported.
bool ReadPemItems(std::span<const uint8_t> data, ImportItems& out, std::string& error) {
  UniqueBio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) {
    error = "out of memory";
    return false;
  }
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* body = nullptr;
    long length = 0;
    // On success PEM_read_bio allocates name, header and body. Any failure, including the clean
    // end of input, ends the loop, and the error queue is judged after it.
    if (PEM_read_bio(bio.get(), &name, &header, &body, &length) != 1) break;
    OpenSslBytes<char> name_owner(name);
    OpenSslBytes<char> header_owner(header);
    OpenSslBytes<unsigned char> body_owner(body);
    std::span<const uint8_t> der(body, static_cast<size_t>(length));
    std::string_view kind(name);
    bool ok = false;
    if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE") {
      ok = IsCertificate(der);
      // The body is copied because its owner frees it when this pass ends.
      if (ok) out.certificates.emplace_back(der.begin(), der.end());
    } else if (kind == "X509 CRL") {
      ok = IsCrl(der);
      if (ok) out.crls.emplace_back(der.begin(), der.end());
    } else {
      // The body is not shown: it may be a private key.
      error = "unsupported PEM block \"" + std::string(kind.substr(0, 40)) + "\"";
      OPENSSL_cleanse(body, static_cast<size_t>(length));
      ERR_clear_error();
      return false;
    }
    if (!ok) {
      error = "damaged " + std::string(kind) + " block";
      ERR_clear_error();
      return false;
    }
  }
  // The loop ends at the first block it cannot read; only "no further
  // block" is the normal end, anything else is a damaged file.
  unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  if (last != 0 &&
      !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    error = "damaged PEM block";
    return false;
  }
  if (out.certificates.empty() && out.crls.empty()) {
    error = "no certificate or CRL found";
    return false;
  }
  return true;
}

}  // namespace

bool ReadImportItems(std::span<const uint8_t> data, ImportItems& out, std::string& error) {
  // Any occurrence of the marker anywhere in the bytes sends the whole input down the PEM path.
  if (LooksLikePem(data)) return ReadPemItems(data, out, error);
  if (IsCertificate(data)) {
    out.certificates.emplace_back(data.begin(), data.end());
  } else if (IsCrl(data)) {
    out.crls.emplace_back(data.begin(), data.end());
  } else {
    const unsigned char* cursor = data.data();
    out.pkcs12.reset(d2i_PKCS12(nullptr, &cursor, static_cast<long>(data.size())));
    // A structure followed by extra bytes is discarded, so out.pkcs12 is set only for a file that
    // is exactly one PKCS #12 structure.
    if (!out.pkcs12 || cursor != data.data() + data.size()) {
      out.pkcs12.reset();
      error = "not a certificate, CRL or PKCS #12 file (DER or PEM)";
    }
  }
  ERR_clear_error();
  // Success is read from `error`, so `error` must be empty on entry.
  return error.empty();
}

Pkcs12Open OpenPkcs12(PKCS12* p12, const std::string& password, Pkcs12Contents& out) {
  // An empty password may have been applied as "no password", which gives
  // another MAC key; either way counts.
  const bool mac_ok =
      !PKCS12_mac_present(p12) ||
      PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size())) == 1 ||
      (password.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1);
  if (!mac_ok) {
    ERR_clear_error();
    return Pkcs12Open::kWrongPassword;
  }
  EVP_PKEY* key_raw = nullptr;
  X509* cert_raw = nullptr;
  STACK_OF(X509)* extra_raw = nullptr;
  const int parsed = PKCS12_parse(p12, password.c_str(), &key_raw, &cert_raw, &extra_raw);
  // Ownership is taken even when parsing fails, so whatever PKCS12_parse did allocate is freed
  // with `out`.
  out.key.reset(key_raw);
  out.cert.reset(cert_raw);
  out.extra.reset(extra_raw);
  ERR_clear_error();
  if (parsed != 1) return Pkcs12Open::kUnreadable;
  if (!out.key || !out.cert) return Pkcs12Open::kNoKeyPair;
  return Pkcs12Open::kOk;
}

}  // namespace tallowmark::platform
