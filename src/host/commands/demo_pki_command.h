// `tallowmark demo-pki`: the standard test PKI in the user's profile.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace tallowmark::host {

// RunDemoPki: `demo-pki [--files DIR] [--json]`. Builds the standard test
// PKI (testing/test_pki.h), installs it into $TALLOWMARK_HOME and prints
// what it made; with --files it also writes every certificate as PEM and
// DER, the keys as PKCS #12 files and the CRL into DIR; the PKCS #12 files
// share a fresh random password, written to DIR/pkcs12-password (0600) and
// not printed.
// Refuses (status 1) a profile whose system stores already hold
// certificates, so that a second run does not give every subject twice.
// Status 0 on success, 1 on failure, 2 for a usage error.
int RunDemoPki(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
