// Consent for the browser bridge: what the user is shown before a web page
// uses one of their private keys, and the gate that asks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/bridge/bridge_origins.h"
#include "platform/key_use.h"
#include "ui/ui.h"

namespace tallowmark::host {

// ConsentSummary: a short code page 936 text saying what is about to be
// signed or opened:
//   text, 22 bytes: 我同意支付 1,280.00 元
//   text, 5000 bytes: Lorem ipsum...        (cut after kSummaryTextBytes)
//   form, 3 fields: 姓名=张三; 金额=12.00; ... | 1 file: a.pdf (1234 bytes, SHA-256 9f86...)
//   data, 300 bytes, SHA-256 ab12...        (bytes that are no text)
//   envelope, 2048 bytes                    (a message to open)
// A form record is recognised by parsing: bytes that read as a record and
// write back to exactly the same bytes.
inline constexpr std::size_t kSummaryTextBytes = 120;
std::string ConsentSummary(platform::KeyUse use, std::span<const uint8_t> content);

// FormatValidity: "2026-01-01 至 2027-01-01" from two file times (100 ns
// units since 1601); empty when either is out of range.
std::string FormatValidity(uint64_t not_before, uint64_t not_after);

// ConsentContentOf: the whole of `content` for the consent window: a form
// record's fields and files (each file's size and SHA-256), a text, or
// for other bytes their length and SHA-256.
ui::ConsentContent ConsentContentOf(std::span<const uint8_t> content);

// KeyLocation: where a certificate's private key is: "本机" (the profile)
// or "令牌：LABEL" (code page 936).
std::string KeyLocation(const platform::CertContext& cert);

// BridgeGate asks the user before each use of a private key by a page's
// call, before each envelope and each release of an opened message, and
// once per origin before the user's certificates are disclosed ("always"
// lasts CertificatesGrant::kGrantDays). Every question and its answer goes
// to the history in the profile (page_history.h). The host tells it which
// method runs (BeginCall) and afterwards learns whether a denial made the
// call fail (denied). While the origin is blocked after repeated denials,
// everything is refused without asking.
class BridgeGate : public platform::KeyUseGate {
 public:
  BridgeGate(ui::UserInterface& ui, std::string origin, BridgeMemory& memory)
      : ui_(ui), origin_(std::move(origin)), memory_(memory) {}

  void BeginCall(std::string method) {
    method_ = std::move(method);
    denied_ = false;
  }
  bool denied() const { return denied_; }

  bool Allow(const platform::CertContext& cert, platform::KeyUse use,
             std::span<const uint8_t> content) override;
  bool AllowEnvelope(const platform::CertContext& recipient,
                     std::span<const uint8_t> content) override;
  bool AllowRelease(const platform::CertContext& exchange,
                    std::span<const uint8_t> content) override;
  bool AllowCertificates() override;

 private:
  // Ask puts `request` to the user unless the origin is blocked, notes a
  // denial, and writes the history line.
  // `use` names what is asked in the history ("sign", "open", "envelope",
  // "release", "certificates"); `hashed` is what the history's hash is of.
  ui::ConsentAnswer Ask(ui::ConsentRequest& request, std::string_view use,
                        std::span<const uint8_t> hashed);
  void Record(const ui::ConsentRequest& request, std::string_view use,
              std::span<const uint8_t> hashed, ui::ConsentAnswer answer);

  ui::UserInterface& ui_;
  std::string origin_;
  BridgeMemory& memory_;
  std::string method_;
  bool denied_ = false;
  bool certificates_allowed_ = false;  // for this connection
};

}  // namespace tallowmark::host
