// For any bytes, in each format, the two-pass split of a file and the
// one-pass split of the same bytes from a pipe give the same files and the
// same outcome; with names from the headers, the same names and index rows;
// with only some messages chosen, the same of them. Where the bytes begin as
// a mailbox does, the pipe may carry them as the one file of a tar archive:
// the same again.

#include "decode/archive_reader.h"
#include "files/index_file.h"
#include "files/unique_fd.h"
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

// The index rows of what a split wrote, without the mailbox each came
// from, which a pipe names otherwise.
class Rows final : public MessageRecorder {
public:
    void record(const MessageRecord& message) noexcept override
    {
        MessageRecord row = message;
        row.mailbox.clear();
        append_index_row(text, row);
    }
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
    std::jthread writer;
    // Closed before the writer is joined, so that a write that waits ends.
    const UniqueFd read_end(pipe_carrying(bytes, writer));
    try {
        Mailbox mailbox("/proc/self/fd/" + std::to_string(read_end.get()),
                        Mailbox::Accepts::streams_too);
        SplitJob job(plain(std::move(mailbox)), format);
        job.set_plan(plan_for(headers, chosen, rows));
        outcome.messages = job.split_in_one_pass(out.string() + "/", silent);
    } catch (const FileError& error) {
        outcome.error = error.reason();
    }
    outcome.files = files_in(out);
    outcome.index = std::move(rows.text);
    return outcome;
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
    const Outcome pipe = split_pipe(archived ? tar_of({{"Mail/box.mbox", bytes}}) : bytes, pipe_out,
                                    format, headers, chosen);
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
