// Owners for OpenSSL objects: one deleter template and the unique_ptr of
// each type the code holds, so every OpenSSL object has exactly one owner
// and its type says how it is freed.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace tallowmark::platform {

// FreeWith<Free>: a deleter calling `Free` (whatever it returns).
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, FreeWith<Free>>;

using UniqueBio = OpenSslPtr<BIO, BIO_free_all>;
using UniqueX509 = OpenSslPtr<X509, X509_free>;
using UniqueCrl = OpenSslPtr<X509_CRL, X509_CRL_free>;
using UniquePkey = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using UniquePkeyCtx = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using UniquePkcs7 = OpenSslPtr<PKCS7, PKCS7_free>;
using UniquePkcs12 = OpenSslPtr<PKCS12, PKCS12_free>;
using UniqueName = OpenSslPtr<X509_NAME, X509_NAME_free>;
using UniqueX509Store = OpenSslPtr<X509_STORE, X509_STORE_free>;
using UniqueX509StoreCtx = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using UniqueAsn1Integer = OpenSslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using UniqueAsn1Time = OpenSslPtr<ASN1_TIME, ASN1_TIME_free>;
using UniqueRevoked = OpenSslPtr<X509_REVOKED, X509_REVOKED_free>;
using UniqueBignum = OpenSslPtr<BIGNUM, BN_free>;
using UniqueExtension = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;

// A stack that owns its certificates, and one that only borrows them.
struct X509StackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using UniqueX509Stack = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;
struct BorrowingX509StackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using BorrowingX509Stack = std::unique_ptr<STACK_OF(X509), BorrowingX509StackDeleter>;

// Memory OpenSSL allocated for the caller (i2d_*, PEM_read_bio, ...).
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
template <typename T>
using OpenSslBytes = std::unique_ptr<T, OpenSslFree>;

}  // namespace tallowmark::platform
