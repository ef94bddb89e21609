// VerifyData and VerifyToResult.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark::messages {

namespace {

// ZeroPages: `size` bytes that read as zeros, mapped rather than filled.
// Every page is the system's one shared zero page until it is written (it
// never is), so the bytes take no memory however many they stand for.
class ZeroPages {
 public:
  explicit ZeroPages(std::size_t size) {
    if (size == 0) return;
    void* pages =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) return;
    data_ = pages;
    size_ = size;
  }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  ~ZeroPages() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }

  // Whether the pages could be mapped.
  bool mapped() const { return data_ != nullptr; }
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

}  // namespace tallowmark::messages

namespace tallowmark {

int32_t Control::VerifyData(const Bstr& signature, const Bstr& data) {
  return messages::RunMessageMethod(
      state_, nullptr, {&state_.signCertItems, nullptr}, messages::SourceUse::kLeave, [&] {
        // The data ends at its first zero for the comparison; what follows
        // would be shown by the caller beside a success it never had. Asked
        // before the data is read: reading uses a host's argument up.
        const bool zero_before_end = messages::HoldsZeroBeforeEnd(data);
        const std::string content = messages::RequireText(data);
        const std::string text = messages::RequireMessageText(signature);
        if (zero_before_end) Raise(code::kBadSignature, messages::kTextVerifyFailed);
        // One core call: the data is the detached content, and for an
        // attached message the content the signature covers must equal it.
        CertDescription signer;
        const messages::CoreResult verified =
            messages::VerifyMessageCore(messages::AsBytes(text), messages::AsBytes(content),
                                        messages::AttachedContent::kMustMatch, &signer);
        if (!verified) Raise(verified.code(), messages::kTextVerifyFailed);
        messages::StoreItems(state_.signCertItems, signer);
      });
}

int32_t Control::VerifyToResult(const Bstr& signature) {
  return messages::RunMessageMethod(
      state_, nullptr, {&state_.signCertItems, nullptr}, messages::SourceUse::kLeave, [&] {
        std::string text = messages::RequireMessageText(signature);
        // The output bound is the text's length; one that cannot be had
        // fails before any work.
        const std::size_t bound = text.size();
        if (const int32_t c = messages::CheckOutputBound(bound); c != 0) {
          Raise(c, messages::kTextVerifyFailed);
        }
        // The detached content is the bound's zero bytes: a detached
        // signature is thus checked against that many zero bytes and fails,
        // so only attached messages give a result.
        const messages::ZeroPages zeros(bound);
        if (!zeros.mapped()) Raise(code::kOutOfMemory, messages::kTextVerifyFailed);
        CertDescription signer;
        std::string content = messages::OutputOf(
            messages::VerifyMessageCore(messages::AsBytes(text), zeros.bytes(),
                                        messages::AttachedContent::kCopyOut, &signer, &text),
            messages::kTextVerifyFailed);
        std::string().swap(text);
        state_.result = ByteBuf(std::move(content));
        messages::StoreItems(state_.signCertItems, signer);
      });
}

}  // namespace tallowmark
