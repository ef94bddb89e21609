/*
 * Turns a platform error value into a message: always the hex value, then, for five known values,
 * a cause and a mend.
 */
#include "host/commands/platform_reason.h"

#include <cstdio>

#include "platform/error_values.h"
#include "platform/profile_checks.h"

namespace tallowmark::host {

std::string PlatformReason(uint32_t value) {
  char text[24];
  // %08X pads to eight uppercase digits, e.g. 5 gives "error 0x00000005"; 24 octets hold those 16
  // characters and the terminator.
  std::snprintf(text, sizeof text, "error 0x%08X", value);
  std::string out = text;
  switch (value) {
    case platform::error::kDiskFull:
      out += ": the disk is full; free some space and try again";
      break;
    case platform::error::kFileTooLarge:
      out += ": the file size limit is reached; raise it (ulimit -f) and try again";
      break;
    case platform::error::kAccessDenied:
      // ProfileRefusal splits access denied: a non-empty reason says why the profile is refused,
      // empty means a plain permission failure.
      if (std::string unsafe = platform::ProfileRefusal(); !unsafe.empty()) {
        out += ": refusing to use the profile, " + unsafe + "; tallowmark doctor shows the mend";
      } else {
        out += ": the profile cannot be read or written; run tallowmark doctor to see which entry";
      }
      break;
    case platform::error::kAsn1Error:
      out +=
          ": a store file is damaged; run tallowmark doctor to see which, and move it aside to "
          "start that store empty";
      break;
    case platform::error::kFileNotFound:
      out += ": a profile folder is missing or is not a folder; run tallowmark doctor to see which";
      break;
    default: break;
  }
  return out;
}

}  // namespace tallowmark::host
