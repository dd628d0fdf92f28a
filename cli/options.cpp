#include "options.h"

#include <vector>

namespace sifterly::cli {

namespace {

// "-cq" is "-c -q"; "-h" and "-V" end the reading at once, as their long forms do.
bool take_short_options(std::string_view argument, Options& options)
{
    for (const char letter : argument.substr(1)) {
        switch (letter) {
        case 'c':
            options.count_only = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            options.action = Options::Action::help;
            return true;
        case 'V':
            options.action = Options::Action::version;
            return true;
        default:
            if (argument.size() == 2)
                throw UsageError("unknown option \"" + std::string(argument) + "\"");
            throw UsageError("unknown option \"-" + std::string(1, letter) + "\" in \""
                             + std::string(argument) + "\"");
        }
    }
    return false;
}

} // namespace

Options parse_arguments(std::span<const std::string_view> arguments)
{
    Options options;
    std::vector<std::string_view> operands;
    bool options_ended = false;

    for (const std::string_view argument : arguments) {
        // A lone "-" is an operand: standard input.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--count") {
            options.count_only = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--sync") {
            options.sync = true;
        } else if (argument == "--help") {
            options.action = Options::Action::help;
            return options;
        } else if (argument == "--version") {
            options.action = Options::Action::version;
            return options;
        } else if (argument[1] == '-') {
            throw UsageError("unknown option \"" + std::string(argument) + "\"");
        } else if (take_short_options(argument, options)) {
            return options;
        }
    }

    if (operands.empty())
        throw UsageError("no MAILBOX given");
    if (operands.size() > 2)
        throw UsageError("too many arguments, starting at \"" + std::string(operands[2]) + "\"");
    // An empty name would otherwise become the root directory once a "/" is added.
    if (operands[0].empty())
        throw UsageError("MAILBOX is an empty name");
    if (operands.size() == 2 && operands[1].empty())
        throw UsageError("TARGET_DIR is an empty name");
    if (options.count_only && operands.size() == 2)
        throw UsageError("--count writes nothing, so it takes no TARGET_DIR");
    if (options.count_only && options.sync)
        throw UsageError("--count writes nothing, so there is nothing to --sync");
    if (!options.count_only && operands.size() == 1 && operands[0] == standard_input)
        throw UsageError("standard input (\"-\") has no directory beside it: give a TARGET_DIR");

    options.mailbox = operands[0];
    if (operands.size() == 2)
        options.target = std::string(operands[1]);
    return options;
}

std::string_view usage_text()
{
    return R"(Usage: sifterly-split [-q] [--sync] MAILBOX [TARGET_DIR]
       sifterly-split -c [-q] MAILBOX
Split a mailbox into one file per message. Every message begins with the bytes
"From Windows"; message k is written unchanged to TARGET_DIR/k-email.eml.

  MAILBOX      a file, a pipe or "-" for standard input; a gzip, bzip2, xz or
               zstd mailbox is decompressed on the way (told by its content)
  TARGET_DIR   where the messages go, created when missing (one level only);
               default: MAILBOX.extracted/ beside the mailbox (required for "-")
  -c, --count    only print the number of messages; write nothing
  -q, --quiet    show no progress line on the terminal
  --sync         flush the message files to disk before reporting success
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of options, for a MAILBOX that begins with "-"

Exit status: 0 written or counted, 1 no message found, 2 usage error,
3 a file error, 128 + N stopped by signal N (Ctrl-C: 130).
)";
}

} // namespace sifterly::cli
