// The Base64 methods of the control: Base64Encode and Base64Decode in the
// method frame (line codec), and the older four that work on base64Input and
// base64Output (plain codec) and report through errorCode only.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "control/control.h"
#include "control/errors.h"
#include "control/method_frame.h"
#include "control/user_messages.h"
#include "text/base64.h"
#include "text/byte_view.h"

namespace tallowmark {

static_assert(base64_status::kOk == code::kOk);
static_assert(base64_status::kDecodeFailed == code::kBase64Decode);
static_assert(base64_status::kEncodeFailed == code::kBase64Encode);

namespace {

constexpr std::string_view kTextEncodeFailed = "Base64编码失败";
constexpr std::string_view kTextDecodeFailed = "Base64解码失败";
constexpr std::string_view kTextNoBase64Input = "BASE64变换的输入内容为空!";
constexpr std::string_view kCaptionError = "错误";

std::string_view Chars(const std::vector<uint8_t>& bytes, int32_t length) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length)};
}

}  // namespace

int32_t Control::Base64Encode(const Bstr& text, Bstr& out) {
  return RunMethodFrame(state_, &out, [&] {
    const std::string plain = RequireText(text);
    int32_t size = 0;
    int32_t status = EncodeBase64Lines(AsBytes(plain), {}, size);
    if (status != code::kOk) Raise(status, kTextEncodeFailed);
    // Base64 is ASCII: handed out as it is written, never widened.
    std::string encoded(static_cast<std::size_t>(size) + 1, '\0');
    status = EncodeBase64Lines(AsBytes(plain), AsWritableBytes(encoded), size);
    if (status != code::kOk) Raise(status, kTextEncodeFailed);
    encoded.resize(static_cast<std::size_t>(size));
    out = Bstr::FromValidUtf8(std::move(encoded));
  });
}

int32_t Control::Base64Decode(const Bstr& text, Bstr& out) {
  return RunMethodFrame(state_, &out, [&] {
    const std::string encoded = RequireText(text);
    int32_t size = 0;
    int32_t status = DecodeBase64Lines(AsBytes(encoded), {}, size);
    if (status != code::kOk) Raise(status, kTextDecodeFailed);
    std::string decoded(static_cast<std::size_t>(size) + 1, '\0');
    status = DecodeBase64Lines(AsBytes(encoded), AsWritableBytes(decoded), size);
    if (status != code::kOk) Raise(status, kTextDecodeFailed);
    // Read as text: the bytes up to the first zero byte.
    decoded.resize(static_cast<std::size_t>(size));
    out = TakeMbText(std::move(decoded));
  });
}

int32_t Control::SetBase64Input(const Bstr& text) {
  state_.base64Input = WideToMb(text);
  if (state_.base64Input.IsNull()) {
    ShowMessage(state_, kTextNoBase64Input, kCaptionError, ui::kBoxExclamation);
    return 1;
  }
  return 0;
}

int32_t Control::EncodeBase64Input() {
  state_.base64Output.Reset();
  if (state_.base64Input.IsNull()) return 1;
  try {
    const std::span<const uint8_t> plain = state_.base64Input.Bytes();
    std::vector<uint8_t> encoded(static_cast<std::size_t>(EncodedPlainCapacity(plain.size())), 0);
    const int32_t length = EncodeBase64Plain(plain, encoded);
    // The block has the size the encoder documents, so it always fits.
    if (length < 0) throw std::bad_alloc();
    state_.base64Output = MbText::FromBytes(Chars(encoded, length));
  } catch (const std::bad_alloc&) {
    state_.base64Output.Reset();
    state_.errorCode = code::kOldOutOfMemory;
    return 1;
  }
  state_.errorCode = code::kOk;
  return 0;
}

int32_t Control::DecodeBase64Input() {
  state_.base64Output.Reset();
  if (state_.base64Input.IsNull()) return 1;
  try {
    const std::span<const uint8_t> encoded = state_.base64Input.Bytes();
    std::vector<uint8_t> decoded(static_cast<std::size_t>(DecodedPlainCapacity(encoded.size())), 0);
    const int32_t length = DecodeBase64Plain(encoded, decoded);
    if (length == 0) {
      state_.errorCode = code::kBase64InputBad;
      return 1;
    }
    // The decoded length is not kept: the output is read as text later.
    state_.base64Output = MbText::FromBytes(Chars(decoded, length));
  } catch (const std::bad_alloc&) {
    state_.base64Output.Reset();
    state_.errorCode = code::kOldOutOfMemory;
    return 1;
  }
  state_.errorCode = code::kOk;
  return 0;
}

int32_t Control::GetBase64Output(Bstr& out) {
  try {
    out = TakeText(state_.base64Output);
  } catch (const std::bad_alloc&) {
    out = Bstr();
  }
  state_.base64Input.Reset();
  return 0;
}

}  // namespace tallowmark
