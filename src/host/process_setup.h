// What a host process sets up before the control's first call.
#pragma once

namespace tallowmark::host {

// PrepareHostProcess: SIGXFSZ is ignored, so that under a file-size limit
// (RLIMIT_FSIZE) a write that would pass it fails with EFBIG: the control's
// writers then report the failure and remove their temporary files, and the
// process goes on, instead of being killed in the middle of a write.
void PrepareHostProcess();

}  // namespace tallowmark::host
