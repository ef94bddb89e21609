/*
 * Builds what the user is shown, and what the history keeps, before a key is used for a site.
 * Content is classified in a fixed order: first a form record that writes back to exactly the same
 * bytes, then code page 936 text, then other bytes shown only by size and SHA-256. ConsentSummary
 * turns this into a one-line string, and ConsentContentOf turns it into structured content. The
 * BridgeGate Allow methods fill a ConsentRequest from a certificate and the content. Ask then
 * refuses blocked origins, otherwise shows the dialog and counts denials, and writes every outcome
 * to the history.
 */
#include "host/bridge/bridge_consent.h"

#include <cstdio>
#include <ctime>

#include <openssl/sha.h>

#include "forms/form_record.h"
#include "host/bridge/page_history.h"
#include "platform/crypto.h"
#include "text/cp936.h"
#include "text/hex.h"

namespace tallowmark::host {
namespace {

// Fields and files listed by name before the rest are only counted.
constexpr int kListedEntries = 8;
// Byte limit for each shortened field or file name in a form summary.
constexpr std::size_t kFieldBytes = 40;

// Hex text of the SHA-256 digest, used wherever content is shown only by its size and hash.
std::string Sha256Hex(std::string_view bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  return HexText(digest);
}

// LooksLikeText: code page 936 text: printable ASCII, line breaks and tabs,
// and well-formed two-byte characters.
bool LooksLikeText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    // A lead byte needs a trail byte from 0x40 to 0xFE other than 0x7F; a lead byte at the very
    // end fails, while empty input passes.
    if (c >= 0x81 && c <= 0xFE) {
      if (i + 1 >= bytes.size()) return false;
      const auto trail = static_cast<uint8_t>(bytes[++i]);
      if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
    } else if (c < 0x20 ? (c != '\n' && c != '\r' && c != '\t') : c >= 0x7F) {
      return false;
    }
  }
  return true;
}

// Shorten: the first characters of a code page 936 text within `limit`
// bytes, never half a character, line breaks shown as blanks, "..." when
// cut.
std::string Shorten(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    // A lead byte counts as two only when another byte follows it, so a lone final lead byte is
    // copied as one.
    const std::size_t width = (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ? 2 : 1;
    // For example, with limit 40 and 39 bytes already out, it stops before a two-byte character
    // instead of splitting it.
    if (out.size() + width > limit) break;
    // Every byte below 0x20, tabs included, becomes a blank.
    if (width == 1 && c < 0x20) {
      out += ' ';
    } else {
      out.append(text.substr(i, width));
    }
    i += width;
  }
  // The marker is added after the limit, so the output can reach limit + 3 bytes.
  if (i < text.size()) out += "...";
  return out;
}

// AsFormRecord: true, with `record` filled, when `bytes` are a whole form
// record with at least one entry and nothing else.
bool AsFormRecord(std::string_view bytes, forms::FormRecord& record) {
  // FormRead can succeed with no entries, for example a zero F followed by a nonzero G and no
  // files, so IsEmpty is checked too.
  if (bytes.empty() || forms::FormRead(record, bytes) != forms::form_status::kOk ||
      record.IsEmpty()) {
    return false;
  }
  std::string again;
  // Writing the record back and comparing the bytes rejects input that FormRead accepts loosely,
  // such as trailing bytes or mismatched totals.
  return forms::FormWrite(record, &again) == forms::form_status::kOk && again == bytes;
}

std::string FormSummary(const forms::FormRecord& record) {
  const int32_t fields = forms::FormFieldCount(record);
  const int32_t files = forms::FormFileCount(record);
  // For example, one text field "abc" and no files gives "form, 1 field: abc | 0 files".
  std::string out = "form, " + std::to_string(fields) + (fields == 1 ? " field" : " fields");
  for (int32_t i = 0; i < fields && i < kListedEntries; ++i) {
    std::string_view field;
    if (forms::FormGetField(record, i, &field) != forms::form_status::kOk) break;
    out += i == 0 ? ": " : "; ";
    // Fields that fail the text check appear only as a byte count.
    if (LooksLikeText(field)) {
      out += Shorten(field, kFieldBytes);
    } else {
      out += '(';
      out += std::to_string(field.size());
      out += " bytes)";
    }
  }
  if (fields > kListedEntries) out += "; ...";
  out += " | " + std::to_string(files) + (files == 1 ? " file" : " files");
  for (int32_t i = 0; i < files && i < kListedEntries; ++i) {
    std::string_view name, content;
    if (forms::FormGetFile(record, i, &name, &content) != forms::form_status::kOk) break;
    out += i == 0 ? ": " : "; ";
    // File contents are never printed; names are shortened without the text check.
    out += Shorten(name, kFieldBytes) + " (" + std::to_string(content.size()) + " bytes, SHA-256 " +
           Sha256Hex(content) + ")";
  }
  if (files > kListedEntries) out += "; ...";
  return out;
}

}  // namespace

std::string ConsentSummary(platform::KeyUse use, std::span<const uint8_t> content) {
  const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  const std::string size = std::to_string(bytes.size()) + " bytes";
  // Content to be opened is only counted.
  if (use == platform::KeyUse::kOpen) return "envelope, " + size;
  forms::FormRecord record;
  if (AsFormRecord(bytes, record)) return FormSummary(record);
  if (LooksLikeText(bytes)) return "text, " + size + ": " + Shorten(bytes, kSummaryTextBytes);
  // Anything else is shown only by its size and hash.
  return "data, " + size + ", SHA-256 " + Sha256Hex(bytes);
}

std::string FormatValidity(uint64_t not_before, uint64_t not_after) {
  // File times count 100-nanosecond ticks; for example, 116,444,736,000,000,000 gives
  // 11,644,473,600 seconds, which is Unix time 0 and prints 1970-01-01.
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr uint64_t kEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
  auto day = [](uint64_t file_time, std::string& out) {
    const uint64_t seconds = file_time / kTicksPerSecond;
    // Times before the Unix epoch are refused rather than wrapped when converted to time_t.
    if (seconds < kEpochSeconds) return false;
    const std::time_t unix_time = static_cast<std::time_t>(seconds - kEpochSeconds);
    std::tm parts{};
    if (gmtime_r(&unix_time, &parts) == nullptr) return false;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    out = text;
    return true;
  };
  std::string from, to;
  // If either date is refused, the validity is empty rather than half a range.
  if (!day(not_before, from) || !day(not_after, to)) return {};
  return from + " 至 " + to;
}

ui::ConsentContent ConsentContentOf(std::span<const uint8_t> content) {
  const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  ui::ConsentContent out;
  forms::FormRecord record;
  // Unlike the summary, every field is copied in full.
  if (AsFormRecord(bytes, record)) {
    out.kind = ui::ConsentContent::kForm;
    for (int32_t i = 0; i < forms::FormFieldCount(record); ++i) {
      std::string_view field;
      if (forms::FormGetField(record, i, &field) != forms::form_status::kOk) break;
      out.form.fields.emplace_back(field);
    }
    for (int32_t i = 0; i < forms::FormFileCount(record); ++i) {
      std::string_view name, data;
      if (forms::FormGetFile(record, i, &name, &data) != forms::form_status::kOk) break;
      // Files carry their name, size and hash, never their bytes.
      out.form.files.push_back({std::string(name), data.size(), Sha256Hex(data)});
    }
    return out;
  }
  if (LooksLikeText(bytes)) {
    out.kind = ui::ConsentContent::kText;
    out.text = std::string(bytes);
    return out;
  }
  out.kind = ui::ConsentContent::kBytes;
  out.bytes = bytes.size();
  out.sha256 = Sha256Hex(bytes);
  return out;
}

std::string KeyLocation(const platform::CertContext& cert) {
  // The label is built in UTF-8 and converted to GBK, matching the other request strings, which
  // Record converts back.
  if (!cert.OnToken()) return GbkFromUtf8("本机");
  return GbkFromUtf8("令牌：" + cert.TokenLabel());
}

void BridgeGate::Record(const ui::ConsentRequest& request, std::string_view use,
                        std::span<const uint8_t> hashed, ui::ConsentAnswer answer) {
  HistoryEntry entry;
  entry.origin = origin_;
  entry.use = std::string(use);
  entry.method = request.method;
  // The call name is stored only when it differs from the request's method, as for a release.
  if (request.method != method_) entry.call = method_;
  entry.certificate =
      Utf8FromGbk(request.recipient.empty() ? request.certificate : request.recipient);
  // Listing certificates involves no content, so no hash is stored.
  if (request.method != "certificates") {
    entry.sha256 = Sha256Hex({reinterpret_cast<const char*>(hashed.data()), hashed.size()});
  }
  // Any answer other than deny or always is recorded as "allow".
  entry.answer = answer == ui::ConsentAnswer::kDeny     ? "deny"
                 : answer == ui::ConsentAnswer::kAlways ? "always"
                                                        : "allow";
  // The history is a record for the user, not a condition of the call.
  (void)AppendHistory(memory_.dir(), entry, BridgeMemory::Clock::now());
}

ui::ConsentAnswer BridgeGate::Ask(ui::ConsentRequest& request, std::string_view use,
                                  std::span<const uint8_t> hashed) {
  request.origin = origin_;
  ui::ConsentAnswer answer = ui::ConsentAnswer::kDeny;
  // A blocked origin is denied without showing the dialog, and that denial is not counted again.
  if (!memory_.Blocked(origin_, BridgeMemory::Clock::now())) {
    answer = ui_.Consent(request);
    // Counted when the user answered: a dialog may stay open for a while.
    if (answer == ui::ConsentAnswer::kDeny) {
      (void)memory_.RecordDenial(origin_, BridgeMemory::Clock::now());
    }
  }
  // denied_ stays set once any request through this gate is refused.
  if (answer == ui::ConsentAnswer::kDeny) denied_ = true;
  // Every outcome is written to the history, including a denial caused by a block.
  Record(request, use, hashed, answer);
  return answer;
}

bool BridgeGate::Allow(const platform::CertContext& cert, platform::KeyUse use,
                       std::span<const uint8_t> content) {
  ui::ConsentRequest request;
  request.method = method_;
  request.certificate = platform::NameToStr(cert.subject_der()).value_or("");
  request.issuer = platform::NameToStr(cert.issuer_der()).value_or("");
  request.validity = FormatValidity(cert.not_before(), cert.not_after());
  request.summary = ConsentSummary(use, content);
  request.key_location = KeyLocation(cert);
  // What is opened is an envelope: its length and hash say all the user can
  // know before it is open; what was inside is asked for after ("release").
  request.content =
      ConsentContentOf(use == platform::KeyUse::kOpen ? std::span<const uint8_t>() : content);
  // ConsentContentOf gets an empty span here, so envelope bytes are never parsed as a form or
  // shown as text; their size and hash replace the result.
  if (use == platform::KeyUse::kOpen) {
    request.content.kind = ui::ConsentContent::kBytes;
    request.content.bytes = content.size();
    request.content.sha256 =
        Sha256Hex({reinterpret_cast<const char*>(content.data()), content.size()});
  }
  // Any answer other than deny, including kAlways, permits the operation.
  return Ask(request, use == platform::KeyUse::kOpen ? "open" : "sign", content) !=
         ui::ConsentAnswer::kDeny;
}

bool BridgeGate::AllowEnvelope(const platform::CertContext& recipient,
                               std::span<const uint8_t> content) {
  ui::ConsentRequest request;
  request.method = method_;
  // The recipient's name goes in recipient, not certificate, and no key location is set.
  request.recipient = platform::NameToStr(recipient.subject_der()).value_or("");
  request.issuer = platform::NameToStr(recipient.issuer_der()).value_or("");
  request.validity = FormatValidity(recipient.not_before(), recipient.not_after());
  // Summarized as signing, so the content itself is classified and shown.
  request.summary = ConsentSummary(platform::KeyUse::kSign, content);
  request.content = ConsentContentOf(content);
  return Ask(request, "envelope", content) != ui::ConsentAnswer::kDeny;
}

bool BridgeGate::AllowRelease(const platform::CertContext& exchange,
                              std::span<const uint8_t> content) {
  ui::ConsentRequest request;
  // The fixed method differs from method_, so Record also stores the current call name.
  request.method = "release";
  request.certificate = platform::NameToStr(exchange.subject_der()).value_or("");
  request.issuer = platform::NameToStr(exchange.issuer_der()).value_or("");
  request.validity = FormatValidity(exchange.not_before(), exchange.not_after());
  request.summary = ConsentSummary(platform::KeyUse::kSign, content);
  request.key_location = KeyLocation(exchange);
  request.content = ConsentContentOf(content);
  return Ask(request, "release", content) != ui::ConsentAnswer::kDeny;
}

bool BridgeGate::AllowCertificates() {
  ui::ConsentRequest request;
  request.method = "certificates";
  request.origin = origin_;
  const auto now = BridgeMemory::Clock::now();
  CertificatesGrant grant(memory_.dir());
  // An earlier allow in this gate, or a stored grant, skips the dialog, but a blocked origin is
  // still refused and sets denied_.
  if (certificates_allowed_ || grant.Granted(origin_, now)) {
    if (memory_.Blocked(origin_, now)) {
      denied_ = true;
      Record(request, "certificates", {}, ui::ConsentAnswer::kDeny);
      return false;
    }
    Record(request, "certificates", {},
           certificates_allowed_ ? ui::ConsentAnswer::kAllow : ui::ConsentAnswer::kAlways);
    return true;
  }
  request.offer_always = true;
  const ui::ConsentAnswer answer = Ask(request, "certificates", {});
  if (answer == ui::ConsentAnswer::kDeny) return false;
  certificates_allowed_ = true;
  // If storing the grant fails, this call is still allowed; later gates will ask again.
  if (answer == ui::ConsentAnswer::kAlways) (void)grant.Remember(origin_, now);
  return true;
}

}  // namespace tallowmark::host
