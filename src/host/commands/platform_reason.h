// The reason an administrative command gives when a platform step fails.
#pragma once

#include <cstdint>
#include <string>

namespace tallowmark::host {

// PlatformReason: "error 0xXXXXXXXX", followed, for the values a user can
// act on, by what the value means here and how to mend it:
//   a full disk or a file-size limit;
//   a profile the control refuses (which entry, and why) or cannot read or
//     write, where doctor shows the mend;
//   a damaged store file, or a store folder that is missing or not a folder
//     (doctor names the entry; moving it aside starts the store empty).
// Other values stand alone.
std::string PlatformReason(uint32_t value);

}  // namespace tallowmark::host
