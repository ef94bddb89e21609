#include "host/bridge/native_messaging.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/files_io.h"
#include "text/byte_view.h"

namespace tallowmark::host {
namespace {

// An over-long message is read through in pieces of this size.
constexpr std::size_t kDiscardPiece = 64u << 10;

// ReadExactly fills `out` whole; false when the input ends first.
bool ReadExactly(ByteSource& in, std::span<uint8_t> out) {
  while (!out.empty()) {
    const std::size_t got = in.Read(out);
    if (got == 0) return false;
    out = out.subspan(got);
  }
  return true;
}

}  // namespace

std::size_t FdSource::Read(std::span<uint8_t> out) {
  for (;;) {
    const ssize_t got = ::read(fd_, out.data(), out.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

FrameResult ReadFrame(ByteSource& in, std::string& out, uint32_t limit) {
  out.clear();
  uint8_t header[4];
  // The first byte decides between a clean end and a cut-off message.
  if (in.Read(std::span(header, 1)) == 0) return FrameResult::kEnd;
  if (!ReadExactly(in, std::span(header + 1, 3))) return FrameResult::kTruncated;
  uint32_t length = 0;
  std::memcpy(&length, header, sizeof length);  // the machine's byte order

  if (length > limit) {
    uint8_t piece[kDiscardPiece];
    for (uint32_t left = length; left > 0;) {
      const std::size_t want = std::min<std::size_t>(left, sizeof piece);
      if (!ReadExactly(in, std::span(piece, want))) return FrameResult::kTruncated;
      left -= static_cast<uint32_t>(want);
    }
    return FrameResult::kTooLarge;
  }

  out.resize(length);
  if (!ReadExactly(in, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()))) {
    out.clear();
    out.shrink_to_fit();
    return FrameResult::kTruncated;
  }
  return FrameResult::kMessage;
}

bool NestingWithin(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string EncodeFrame(std::string_view message) {
  const uint32_t length = static_cast<uint32_t>(message.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame.append(message);
  return frame;
}

bool ChunkReply(int64_t id, std::string_view reply_line,
                const std::function<bool(std::string_view message)>& send,
                std::size_t chunk_bytes) {
  if (chunk_bytes < 4) chunk_bytes = 4;  // room for any one UTF-8 character
  do {
    std::size_t take = std::min(chunk_bytes, reply_line.size());
    // Never split a character: back off while the next byte continues one.
    while (take < reply_line.size() && take > 0 &&
           (static_cast<uint8_t>(reply_line[take]) & 0xC0) == 0x80) {
      --take;
    }
    if (take == 0) take = std::min(chunk_bytes, reply_line.size());  // not UTF-8 at all
    nlohmann::ordered_json message;
    message["id"] = id;
    message["chunk"] = std::string(reply_line.substr(0, take));
    reply_line.remove_prefix(take);
    message["more"] = !reply_line.empty();
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!send(text)) return false;
  } while (!reply_line.empty());
  return true;
}

bool WriteAll(int fd, std::string_view bytes) { return platform::WriteAll(fd, AsBytes(bytes)); }

}  // namespace tallowmark::host
