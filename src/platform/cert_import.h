// The files `store import` takes apart: certificates and CRLs in DER or
// PEM, and PKCS #12 files with a private key and its certificate.
//
// Nothing here touches a store; the caller decides what goes where.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/openssl_ptr.h"

namespace tallowmark::platform {

struct ImportItems {
  std::vector<std::vector<uint8_t>> certificates;  // DER, in file order
  std::vector<std::vector<uint8_t>> crls;          // DER, in file order
  UniquePkcs12 pkcs12;                             // set only for a PKCS #12 file
};

// ReadImportItems: what `data` holds. A PEM file (one with "-----BEGIN ")
// must hold only certificate and CRL blocks, at least one, every one whole;
// otherwise the file is one DER certificate, CRL or PKCS #12 structure with
// nothing after it. False with a short English reason in `error` (a refused
// PEM block is named, never shown, since it may be a private key); the
// caller then imports nothing of `out`.
[[nodiscard]] bool ReadImportItems(std::span<const uint8_t> data, ImportItems& out,
                                   std::string& error);

enum class Pkcs12Open {
  kOk,
  kWrongPassword,  // the file's MAC does not check out under the password
  kUnreadable,     // PKCS12_parse failed: a damaged file or a wrong password
  kNoKeyPair,      // the file holds no private key with its certificate
};

struct Pkcs12Contents {
  UniquePkey key;
  UniqueX509 cert;
  UniqueX509Stack extra;  // further certificates of the file, may be null
};

// OpenPkcs12: the key, its certificate and the further certificates of
// `p12` under `password`. An empty password also opens a file protected
// with "no password", which gives another MAC key.
[[nodiscard]] Pkcs12Open OpenPkcs12(PKCS12* p12, const std::string& password, Pkcs12Contents& out);

}  // namespace tallowmark::platform
