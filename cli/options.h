#pragma once

#include "files/mailbox.h"
#include "format/mbox.h"
#include "headers/names.h"
#include "headers/selection.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly::cli {

inline constexpr std::string_view program_name = "sifterly-split";

// The MAILBOX that names standard input.
inline constexpr std::string_view standard_input = "-";

// What the command line asks for.
struct Options {
    enum class Action {
        split,
        help,
        version
    };

    Action action = Action::split;
    bool count_only = false;
    bool quiet = false;
    // Flush the message files to disk before reporting success.
    bool sync = false;
    // Absent: told by the mailbox's first line.
    std::optional<Format> format;
    // How the mailbox is decoded: its compression (absent: told by its
    // signature) and the decoders' memory limit.
    Decoding decoding{std::nullopt, default_memory_limit()};
    // Where the index goes ("-": standard output); absent: none.
    std::optional<std::string> index;
    // Each file's time is its message's date.
    bool times = false;
    bool labels = false;
    // A message the same as one written before in the run is not written again.
    bool once = false;
    // Nothing is written: each message is compared with its file in the target.
    bool verify = false;
    // The target is a BagIt bag, the message files in its data/.
    bool bag = false;
    std::string organization;
    NameTemplate names;
    // The messages written, counted and listed; by default all.
    Selection selection;
    // The first mailbox or folder given; `mailboxes` holds all of them.
    std::string mailbox;
    std::vector<std::string> mailboxes;
    // Absent: the directory proposed beside the mailbox.
    std::optional<std::string> target;
    // The target was given with -t, so every operand is a mailbox or a
    // folder of them, each split into a folder of the target.
    bool target_directory = false;
};

// A command line that cannot be carried out; the message names the problem.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments that follow the program name. "--" ends the options, so
// a mailbox whose name begins with "-" can still be given; a lone "-" is
// standard input. Throws UsageError.
Options parse_arguments(std::span<const std::string_view> arguments);

// The text of --help.
std::string_view usage_text();

} // namespace sifterly::cli
