/*
 * Keeps a per-thread last error code and maps errno values onto the platform's error codes.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace tallowmark::platform {

namespace {
thread_local uint32_t last_error = error::kSuccess;
}  // namespace

uint32_t GetLastError() { return last_error; }
void SetLastError(uint32_t value) { last_error = value; }

uint32_t ErrorFromErrno(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM: return error::kAccessDenied;
    case ENOSPC:
    case EDQUOT: return error::kDiskFull;
    case EFBIG: return error::kFileTooLarge;
    case ENOMEM: return error::kNotEnoughMemory;
    // Any errno not listed above, such as ENOENT or EIO, becomes kFileNotFound.
    default: return error::kFileNotFound;
  }
}

}  // namespace tallowmark::platform
