#pragma once

#include <string>

namespace sifterly::cli {

// SIGINT, SIGTERM and SIGHUP ask the running split to stop at the next message
// boundary instead of ending the process with a file half written; SIGXFSZ is
// ignored, so that a file-size limit becomes a write error ("File too large").
void install_signal_handlers();

// The first stop signal received since the handlers were installed, or 0.
int stop_signal() noexcept;

// "SIGINT", "SIGTERM", ...
std::string signal_name(int signal);

} // namespace sifterly::cli
