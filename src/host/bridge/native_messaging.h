// Native messaging: how a browser and its native host talk over the host's
// standard input and output. Each message is a 4-byte length in the
// machine's byte order followed by that many bytes of UTF-8 JSON.
//
// The browser sends messages of up to 64 MiB; the host may send at most
// 1 MB in one message, and a larger one makes the browser close the port.
// Replies of any size therefore go out as a run of chunk messages that the
// extension joins again:
//   {"id":7,"chunk":"...","more":true}  ...  {"id":7,"chunk":"...","more":false}
// The chunks' texts, joined, are the reply line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::host {

// The largest request the host accepts.
inline constexpr uint32_t kMaxRequestBytes = 64u << 20;
// The browser's limit for one message from the host.
inline constexpr std::size_t kMaxHostMessageBytes = 1u << 20;
// The part of a reply line put into one chunk. Escaping in the chunk's JSON
// string at most doubles a reply line's bytes (it is JSON already: only
// quotes and backslashes gain a byte), so a chunk message stays well under
// the browser's limit.
inline constexpr std::size_t kChunkBytes = 400u << 10;

// The deepest nesting of arrays and objects a call may have; the request
// around it adds one level.
inline constexpr std::size_t kMaxCallNesting = 64;

// NestingWithin: whether the JSON text `json` nests arrays and objects at
// most `limit` deep. It only counts brackets outside strings, in one pass
// without recursion, so it is safe on any input before parsing; malformed
// text is left for the parser to refuse.
bool NestingWithin(std::string_view json, std::size_t limit);

// ByteSource: where messages are read from. Read fills at most
// `out.size()` bytes and returns how many; 0 means the end of input (or a
// read error, which ends the connection the same way).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Read(std::span<uint8_t> out) = 0;
};

// FdSource reads a file descriptor, retrying interrupted reads.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t Read(std::span<uint8_t> out) override;

 private:
  int fd_;
};

// FrameResult: what ReadFrame found.
enum class FrameResult {
  kMessage,    // `out` holds one whole message
  kEnd,        // the input ended between messages: the port closed
  kTruncated,  // the input ended inside a message; `out` is empty
  kTooLarge,   // the length was over the limit; the body was read and dropped
};

// ReadFrame reads one message. Short reads are joined; a message over
// `limit` bytes is read through in small pieces and dropped without being
// held, so the next message can still be read (kTooLarge). `out` is
// replaced; it is empty unless the result is kMessage.
[[nodiscard]] FrameResult ReadFrame(ByteSource& in, std::string& out,
                                    uint32_t limit = kMaxRequestBytes);

// EncodeFrame: `message` with its length in front. The caller keeps
// messages under kMaxHostMessageBytes.
std::string EncodeFrame(std::string_view message);

// ChunkReply splits a reply line into chunk messages for request `id`
// (at least one, even for an empty line), each cut at a UTF-8 character
// boundary and at most kMaxHostMessageBytes long once framed; `send` is
// called for each message in order. Returns false as soon as `send` does.
bool ChunkReply(int64_t id, std::string_view reply_line,
                const std::function<bool(std::string_view message)>& send,
                std::size_t chunk_bytes = kChunkBytes);

// WriteAll writes all of `bytes` to `fd`, retrying short and interrupted
// writes; false when the other end is gone.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

}  // namespace tallowmark::host
