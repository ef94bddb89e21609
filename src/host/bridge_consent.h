// Consent for the browser bridge: what the user is shown before a web page
// uses one of their private keys, and the gate that asks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/bridge_origins.h"
#include "platform/key_use.h"
#include "platform/ui.h"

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

// FormatValidity: "2026-01-01 to 2027-01-01" from two file times (100 ns
// units since 1601); empty when either is out of range.
std::string FormatValidity(uint64_t not_before, uint64_t not_after);

// BridgeGate asks the user before each use of a private key by a page's
// call. The host tells it which method runs (BeginCall) and afterwards
// learns whether a denial made the call fail (denied). While the origin is
// blocked after repeated denials, every use is refused without asking.
class BridgeGate : public platform::KeyUseGate {
 public:
  BridgeGate(platform::UserInterface& ui, std::string origin, BridgeMemory& memory)
      : ui_(ui), origin_(std::move(origin)), memory_(memory) {}

  void BeginCall(std::string method) {
    method_ = std::move(method);
    denied_ = false;
  }
  bool denied() const { return denied_; }

  bool Allow(const platform::CertContext& cert, platform::KeyUse use,
             std::span<const uint8_t> content) override;

 private:
  platform::UserInterface& ui_;
  std::string origin_;
  BridgeMemory& memory_;
  std::string method_;
  bool denied_ = false;
};

}  // namespace tallowmark::host
