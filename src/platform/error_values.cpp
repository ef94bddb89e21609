/*
 * Maps the errno of a failed file operation to one of the platform's error values.
 */
#include "platform/error_values.h"

#include <cerrno>

namespace tallowmark::platform {

uint32_t ErrorFromErrno(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM: return error::kAccessDenied;
    case ENOSPC:
    case EDQUOT: return error::kDiskFull;
    case EFBIG: return error::kFileTooLarge;
    case ENOMEM: return error::kNotEnoughMemory;
    // Any errno not listed above, ENOENT among them, ends up as kFileNotFound.
    default: return error::kFileNotFound;
  }
}

}  // namespace tallowmark::platform
