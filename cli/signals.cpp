#include "signals.h"

#include <csignal>

namespace sifterly::cli {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void remember_signal(int signal)
{
    if (received == 0)
        received = signal;
}

} // namespace

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = remember_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls carry on; the split looks at the flag between
    // messages and between the blocks of a long one.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored on entry stays ignored (nohup, a background job).
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

int stop_signal() noexcept
{
    return received;
}

std::string signal_name(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace sifterly::cli
