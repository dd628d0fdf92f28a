// sifterly-mkmbox: writes a benchmark mailbox and prints how many messages it
// holds. The file appears under its name only once it is complete.

#include "mailbox_generator.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* usage
    = "usage: sifterly-mkmbox mixed|small|no-marker FILE [--size BYTES] [--messages N] "
      "[--seed N]\n"
      "  mixed      1 GiB of messages from 1 KiB to 4 MiB (text, threads, attachments)\n"
      "  small      200 MiB of 200000 messages of about 1 KiB\n"
      "  no-marker  1 GiB of the same text as mixed without a single marker\n";

// from_chars stops at the first character it cannot use, so the comparison with the end rejects
// "12x". Empty text and numbers too large for 64 bits come back as errors, and "-5" parses but
// fails the last test.
bool parse_number(std::string_view text, std::int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Takes the error number as an argument because callers may have to clean up first, and removing a
// file can overwrite errno.
int fail(const std::string& what, const std::string& path, int error)
{
    std::fprintf(stderr, "sifterly-mkmbox: %s \"%s\": %s\n", what.c_str(), path.c_str(),
                 std::strerror(error));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    using sifterly::bench::MailboxKind;
    // Options come in pairs after the program name, the kind and the file, so a valid argc is odd:
    // 3 without options, 5 with one.
    if (argc < 3 || argc % 2 == 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The kind fills in default sizes first, so that the options read afterwards can override
    // them.
    sifterly::bench::MailboxPlan plan;
    const std::string_view kind = argv[1];
    if (kind == "mixed") {
        plan.kind = MailboxKind::mixed;
        plan.size = 1LL << 30;
    } else if (kind == "small") {
        plan.kind = MailboxKind::small;
        plan.size = 200LL << 20;
        plan.messages = 200000;
    } else if (kind == "no-marker") {
        plan.kind = MailboxKind::no_marker;
        plan.size = 1LL << 30;
    } else {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string path = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        std::int64_t value = 0;
        if (!parse_number(argv[i + 1], value)) {
            std::fprintf(stderr, "sifterly-mkmbox: %s needs a whole number, not \"%s\"\n", argv[i],
                         argv[i + 1]);
            return 2;
        }
        if (option == "--size")
            plan.size = value;
        else if (option == "--messages")
            plan.messages = value;
        else if (option == "--seed")
            plan.seed = static_cast<std::uint64_t>(value);
        else {
            std::fputs(usage, stderr);
            return 2;
        }
    }

    // Lying beside the target, the partial file is on the same file system, so the final rename
    // replaces an older file in one step.
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        return fail("cannot create", partial, errno);
    static char buffer[1 << 20];
    // Must come before the first write. The buffer has to live as long as the stream, and being
    // static keeps its megabyte off the stack.
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);

    std::int64_t messages = 0;
    bool written = true;
    try {
        messages = sifterly::bench::generate_mailbox(plan, [&](std::string_view message) {
            // After a failed write the flag stays false and further writes are skipped, though the
            // generator still runs to its end because the sink cannot stop it.
            written
                = written && std::fwrite(message.data(), 1, message.size(), file) == message.size();
        });
    } catch (const std::exception& error) {
        std::fclose(file);
        std::remove(partial.c_str());
        std::fprintf(stderr, "sifterly-mkmbox: %s\n", error.what());
        return 2;
    }
    const int write_error = written ? 0 : errno;
    // Closing writes out what is still buffered, so a full disk may show only here. It stands
    // first in the condition so that the file is closed even after a failed write.
    if (std::fclose(file) != 0 || !written) {
        const int error = write_error != 0 ? write_error : errno;
        std::remove(partial.c_str());
        return fail("cannot write", partial, error);
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(partial.c_str());
        return fail("cannot rename to", path, error);
    }
    std::printf("%lld\n", static_cast<long long>(messages));
    return 0;
}
