#include "platform/last_error.h"

namespace tallowmark::platform {

namespace {
thread_local uint32_t last_error = error::kSuccess;
}  // namespace

uint32_t GetLastError() { return last_error; }
void SetLastError(uint32_t value) { last_error = value; }

}  // namespace tallowmark::platform
