#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace sifterly::cli {

enum ExitCode : int {
    exit_success = 0,
    exit_nothing_found = 1,
    exit_usage = 2,
    exit_file_error = 3,
    // --verify: a message's file is missing or different, or a file is no message's.
    exit_differs = 4,
    // A stop signal ends the command with 128 + the signal's number.
    exit_signal_base = 128,
};

// Where the command writes. `progress_wanted` says whether err is a terminal
// that may show the live progress line (--quiet still turns it off).
struct Streams {
    std::FILE* out;
    std::FILE* err;
    bool progress_wanted;
};

// Runs sifterly-split with the arguments that follow the program name and
// returns the exit code. Every failure ends as one line on err.
int run_split_command(std::span<const std::string_view> arguments, const Streams& streams);

// The directory the messages of `mailbox` go to when none is given.
std::string default_target(std::string_view mailbox);

} // namespace sifterly::cli
