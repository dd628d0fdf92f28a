// For any bytes, in each format, the two-pass split of a file and the
// one-pass split of the same bytes from a pipe give the same files and the
// same outcome; with names from the headers, the same names and index rows;
// with only some messages chosen, the same of them. Where the bytes begin as
// a mailbox does, the pipe may carry them as the one file of a tar archive:
// the same again.

#include "decode/archive_reader.h"
#include "files/index_file.h"
#include "fuzz_support.h"
#include "split.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sifterly;
using namespace sifterly::fuzz;

namespace {

struct Outcome {
    std::int64_t messages = 0;
    std::string error; // the reason of a FileError, empty on success
    std::vector<std::pair<std::string, std::string>> files;
    std::string index;
};

// The index rows of what a split wrote.
class Rows final : public MessageRecorder {
public:
    void record(const MessageRecord& message) noexcept override { append_index_row(text, message); }
    std::string text;
};

// Names made from the headers, where the input asks for them; messages
// chosen by number (and, with the headers, by subject) where it asks.
MessagePlan plan_for(bool headers, bool chosen, Rows& rows)
{
    MessagePlan plan;
    if (headers)
        plan = {NameTemplate("{n:3}-{subject}-{from}-{date}"), false, &rows, {}};
    if (chosen) {
        plan.selection.set_numbers({{1, 1}, {3, NumberRange::NoLast}});
        if (headers)
            plan.selection.set_subject("a");
    }
    return plan;
}

// Every file, plain or compressed, is read without guessing the compression:
// the bytes are the mailbox, so both ways read them alike.
Mailbox plain(Mailbox mailbox)
{
    mailbox.decode_as({Compression::none, default_memory_limit()});
    return mailbox;
}

Outcome split_file(const fs::path& box, const fs::path& out, std::optional<Format> format,
                   bool headers, bool chosen)
{
    Outcome outcome;
    SplitProgress silent;
    Rows rows;
    try {
        SplitJob job(plain(Mailbox(box.string())), format);
        job.set_plan(plan_for(headers, chosen, rows));
        if (job.count(silent) > 0) {
            ensure_directory(out.string());
            outcome.messages = job.extract(out.string() + "/", silent);
        }
    } catch (const FileError& error) {
        outcome.error = error.reason();
    }
    outcome.files = files_in(out);
    outcome.index = std::move(rows.text);
    return outcome;
}

Outcome split_pipe(const std::string& bytes, const fs::path& out, std::optional<Format> format,
                   bool headers, bool chosen)
{
    Outcome outcome;
    SplitProgress silent;
    Rows rows;
    int ends[2];
    if (::pipe(ends) != 0)
        disagree("no pipe");
    {
        // Written from a thread of its own, as a process upstream would.
        std::jthread writer([&bytes, fd = ends[1]] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        try {
            Mailbox mailbox("/proc/self/fd/" + std::to_string(ends[0]),
                            Mailbox::Accepts::streams_too);
            ::close(ends[0]);
            ends[0] = -1;
            SplitJob job(plain(std::move(mailbox)), format);
            job.set_plan(plan_for(headers, chosen, rows));
            outcome.messages = job.split_in_one_pass(out.string() + "/", silent);
        } catch (const FileError& error) {
            outcome.error = error.reason();
        }
    }
    if (ends[0] >= 0)
        ::close(ends[0]);
    outcome.files = files_in(out);
    outcome.index = std::move(rows.text);
    return outcome;
}

// `bytes` as the one file of a tar archive, as tar writes it: a ustar header,
// the bytes padded to a whole block, and two empty blocks.
std::string in_tar(const std::string& bytes)
{
    std::string header(512, '\0');
    const auto put = [&](std::size_t at, const std::string& field) {
        header.replace(at, field.size(), field);
    };
    const auto octal = [](std::uint64_t value, int digits) {
        std::string text(static_cast<std::size_t>(digits), '0');
        for (int k = digits - 1; k >= 0 && value > 0; --k, value /= 8)
            text[static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 8);
        return text;
    };
    put(0, "Mail/box.mbox");
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, octal(bytes.size(), 11));
    put(136, octal(0, 11));
    put(148, "        ");
    header[156] = '0';
    put(257,
        std::string("ustar\0"
                    "00",
                    8));
    unsigned sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    put(148, octal(sum, 6) + std::string(1, '\0'));
    std::string tar = header + bytes;
    tar.append((512 - bytes.size() % 512) % 512 + 1024, '\0');
    return tar;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A reader that stops early must not end the fuzzer with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

// The first byte chooses the format (told or guessed), whether names come
// from the headers, whether a preamble longer than the bytes that tell the
// kind stands before the mailbox, which is the rest, whether only some
// messages are chosen, and whether the pipe carries a tar archive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    constexpr std::optional<Format> formats[]
        = {std::nullopt, Format::marker, Format::mbox, Format::mboxrd};
    const std::optional<Format> format = formats[data[0] % 4];
    const bool headers = (data[0] & 4) != 0;
    const bool chosen = (data[0] & 16) != 0;
    std::string bytes;
    if ((data[0] & 8) != 0)
        for (std::size_t line = 0; line < KindHeadLength / 2 + 100; ++line)
            bytes += "x\n";
    bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    const fs::path box = scratch() / "box";
    const fs::path file_out = scratch() / "file";
    const fs::path pipe_out = scratch() / "pipe";
    fs::remove_all(file_out);
    fs::remove_all(pipe_out);
    write_file(box, bytes);

    const Outcome file = split_file(box, file_out, format, headers, chosen);
    const bool archived = (data[0] & 32) != 0
        && is_mailbox([&](std::size_t n) { return std::string_view(bytes).substr(0, n); });
    const Outcome pipe
        = split_pipe(archived ? in_tar(bytes) : bytes, pipe_out, format, headers, chosen);
    if (file.messages != pipe.messages)
        disagree("file path " + std::to_string(file.messages) + " messages, pipe path "
                 + std::to_string(pipe.messages));
    if (file.error != pipe.error)
        disagree("file path \"" + file.error + "\", pipe path \"" + pipe.error + "\"");
    if (file.files != pipe.files)
        disagree("the two paths wrote different files");
    if (static_cast<std::int64_t>(file.files.size()) != file.messages)
        disagree("files beside the messages");
    if (file.index != pipe.index)
        disagree("the two paths made different index rows:\n" + file.index + "---\n" + pipe.index);
    return 0;
}
