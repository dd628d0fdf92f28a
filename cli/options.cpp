#include "options.h"

#include <vector>

namespace sifterly::cli {

Options parse_arguments(std::span<const std::string_view> arguments)
{
    Options options;
    std::vector<std::string_view> operands;
    bool options_ended = false;

    for (const std::string_view argument : arguments) {
        // A lone "-" is an operand: a file of that name.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--count") {
            options.count_only = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--help") {
            options.action = Options::Action::help;
            return options;
        } else if (argument == "--version") {
            options.action = Options::Action::version;
            return options;
        } else {
            throw UsageError("unknown option \"" + std::string(argument) + "\"");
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

    options.mailbox = operands[0];
    if (operands.size() == 2)
        options.target = std::string(operands[1]);
    return options;
}

std::string_view usage_text()
{
    return R"(Usage: sifterly-split [--count] [--quiet] MAILBOX [TARGET_DIR]
Split a mailbox into one file per message. Every message begins with the bytes
"From Windows"; message k is written unchanged to TARGET_DIR/k-email.eml.

  TARGET_DIR   where the messages go, created when missing (one level only);
               default: MAILBOX.extracted/ beside the mailbox
  --count      only print the number of messages; write nothing
  --quiet      show no progress line on the terminal
  --help       show this help and exit
  --version    show the version and exit
  --           end of options, for a MAILBOX that begins with "-"

Exit status: 0 written or counted, 1 no message found, 2 usage error,
3 a file error, 128 + N stopped by signal N (Ctrl-C: 130).
)";
}

} // namespace sifterly::cli
