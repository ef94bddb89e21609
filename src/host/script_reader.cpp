#include "host/script_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "text/wide_text.h"

namespace tallowmark::host {

namespace {
constexpr std::size_t kChunk = 1 << 20;
}  // namespace

ScriptReader::ScriptReader(int fd, std::size_t max_line)
    : fd_(fd), max_line_(max_line), buffer_(new char[kChunk]) {}

bool ScriptReader::Fill() {
  if (ended_ || failed_) return false;
  start_ = end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get(), kChunk);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      error_ = errno;
    } else {
      ended_ = true;
    }
    return false;
  }
}

std::size_t ScriptReader::BytesLeftInFile(std::size_t buffered) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0 || st.st_size < at) return 0;
  return static_cast<std::size_t>(st.st_size - at) + buffered;
}

ScriptReader::Result ScriptReader::Next(std::string& line) {
  line.clear();
  bool too_long = false;
  bool no_memory = false;
  bool any = false;  // some byte of this line (or its line feed) was read
  for (;;) {
    if (start_ == end_ && !Fill()) {
      if (failed_) {
        std::string().swap(line);
        errno = error_;
        return Result::kReadError;
      }
      if (!any) return Result::kEnd;
      break;  // the last line has no line feed
    }
    any = true;
    const char* begin = buffer_.get() + start_;
    const std::size_t available = end_ - start_;
    const void* feed = std::memchr(begin, '\n', available);
    const std::size_t take =
        feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) : available;
    if (!too_long && !no_memory) {
      if (line.size() + take > max_line_) {
        // What was gathered is of no use: let it go at once.
        std::string().swap(line);
        too_long = true;
      } else {
        try {
          // Grow by doubling, but never past the limit: a line at the limit
          // costs the limit, not the next power of two above it.
          const std::size_t needed = line.size() + take;
          if (needed > line.capacity()) {
            std::size_t want = std::max(needed, 2 * line.capacity());
            // A line longer than one read (a whole document) in a file is
            // reserved up to the file's end at once, not grown by copying;
            // pages reserved and never written cost nothing.
            if (needed > kChunk)
              want = std::max(want, needed + BytesLeftInFile(end_ - start_ - take));
            line.reserve(std::min(want, max_line_));
            if (line.capacity() > kChunk) wide::AdviseHugePages(line.data(), line.capacity());
          }
          line.append(begin, take);
        } catch (const std::bad_alloc&) {
          std::string().swap(line);
          no_memory = true;
        }
      }
    }
    start_ += take;
    if (feed) {
      ++start_;  // the line feed
      break;
    }
  }
  if (too_long) return Result::kTooLong;
  if (no_memory) return Result::kOutOfMemory;
  return Result::kLine;
}

}  // namespace tallowmark::host
