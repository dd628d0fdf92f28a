/*
 * Installs the signal handlers first, then passes the arguments after the program name and the
 * output streams to the split command.
 */
#include "signals.h"
#include "split_command.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

int main(int argc, char* argv[])
{
    sifterly::cli::install_signal_handlers();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return sifterly::cli::run_split_command(arguments,
                                            {stdout, stderr, ::isatty(STDERR_FILENO) == 1});
}
