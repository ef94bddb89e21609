/*
 * Sets up a host process so that hitting the file-size limit doesn't kill it.
 */
#include "host/process_setup.h"

#include <csignal>

namespace tallowmark::host {

void PrepareHostProcess() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tallowmark::host
