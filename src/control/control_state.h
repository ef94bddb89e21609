// The state of one control object: its settings, its buffers, its results
// and its outcome. The methods of every subsystem work on this record; the
// Control class (control.h) owns one and exposes the 60 methods.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "text/text_buffers.h"
#include "ui/ui.h"

namespace tallowmark {

inline constexpr int32_t kDefaultMaxFileSize = 10'240'000;
inline constexpr int32_t kDefaultCompressThreshold = 0x40000000;

// The five description texts of a certificate, kinds 1 to 5: subject,
// issuer, valid-from, valid-to, serial number.
struct CertItems {
  std::array<Bstr, 5> items;
  void Clear() { items = {}; }
};

// FormPosition: what the form methods know of a form record they left in
// `source` or `result`, so the next call need not read it again. It holds
// while that buffer's revision is `revision` (0: nothing is known); the
// record is then laid out as the form writer lays it out: F, the fields
// (field_bytes in all), G, the files (file_bytes in all).
struct FormPosition {
  uint64_t revision = 0;
  int64_t field_bytes = 0;
  int64_t file_bytes = 0;
};

struct ControlState {
  explicit ControlState(ui::UserInterface& user_interface) : ui(user_interface) {}
  ControlState(const ControlState&) = delete;
  ControlState& operator=(const ControlState&) = delete;

  // The control's fields keep the camelCase names callers and the method
  // descriptions know them by (errorCode, dnDelimiter, signCertItems, ...).
  // NOLINTBEGIN(readability-identifier-naming)
  int32_t maxFileSize = kDefaultMaxFileSize;
  int32_t compressThreshold = kDefaultCompressThreshold;
  int32_t errorCode = 0;
  MbText detachedContent;
  MbText formText;
  MbText formFiles;  // paths separated by one tab
  MbText signText;
  MbText signerDn;
  MbText recipientDn;  // kept, never read
  MbText dnDelimiter = MbText::FromBytes("|");
  MbText base64Output;
  MbText base64Input;
  MbText verifiedDigest;
  MbText hashResult;
  MbText textSignature;
  MbText formSignature;
  MbText signEnvelope;  // never filled
  MbText verifiedContent;
  ByteBuf signForm;         // its length is signFormLength
  ByteBuf storedSignature;  // never filled
  int32_t confirmEnabled = 0;
  Bstr signerName;
  Bstr signerDnText;
  Bstr errorText;
  CertItems signCertItems;
  CertItems cryptCertItems;
  ByteBuf source;
  ByteBuf result;
  FormPosition sourceForm;
  FormPosition resultForm;
  int32_t silentMode = 0;
  // Lets the issuer-bound signing methods offer the full certificate list
  // when the serial numbers and issuer find nothing. It starts at 0 (a page
  // that names a certificate gets that one or none); the selection dialog
  // of FindCertBySerialAndIssuer clears it. Only tests set it.
  int32_t fallbackToFullList = 0;
  // The web page this control serves (its origin, ASCII), set once by the
  // browser bridge; empty for local callers, whose reach is unchanged.
  std::string pageOrigin;

  // Borrowed services of the host: the user interface (never absent; a host
  // that shows nothing passes ui::DefaultUi) and the settings file.
  ui::UserInterface& ui;
  std::filesystem::path settingsPath;
  // NOLINTEND(readability-identifier-naming)
};

}  // namespace tallowmark
