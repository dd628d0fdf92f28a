/*
 * Sets up what the core tests need: scratch directories, whole-file reads and writes, predictable
 * bytes, mailboxes fed by pipes and the tables a scan should leave. The pipe helpers build on each
 * other: one opens the pipe and hands over its write end, the other gives that end to a thread
 * that sends the bytes and closes it. Progress calls are recorded in order, then filtered or
 * printed for comparison.
 */
#include "core_test_support.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace sifterly::test {

namespace fs = std::filesystem;

TempDir::TempDir(const fs::path& parent)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = parent
            / ("sifterly-core-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        // False means the name is already taken, so only a collision leads to another attempt;
        // other errors, such as a missing parent, throw at once.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out errors still hidden in the buffer; a failed open also ends up here.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string filler(std::int64_t size)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 64 == 63 ? '\n' : static_cast<char>('0' + i % 10);
    return bytes;
}

std::string patterned(std::int64_t size)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The second and third terms keep the 256-byte cycle of the first from repeating exactly:
    // offsets 0, 256 and 65536 give 0, 7 and 1.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + (i >> 8) * 7 + (i >> 16)) & 0xff);
    return bytes;
}

Mailbox reading_a_pipe(int& write_end)
{
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::runtime_error("no pipe");
    // Opening this path must finish within the constructor, since closing ends[0] makes the path
    // invalid.
    Mailbox mailbox("/proc/self/fd/" + std::to_string(ends[0]), Mailbox::Accepts::streams_too);
    ::close(ends[0]);
    write_end = ends[1];
    return mailbox;
}

Mailbox fed_through_a_pipe(std::string bytes, std::jthread& writer, std::size_t piece,
                           std::chrono::milliseconds pause)
{
    int write_end = -1;
    Mailbox mailbox = reading_a_pipe(write_end);
    writer = std::jthread([bytes = std::move(bytes), fd = write_end, piece, pause] {
        // A reader that stops early makes a write fail with EPIPE instead of
        // ending the test's process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // The mask belongs to this thread alone, so the rest of the process keeps its SIGPIPE
        // handling.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t wanted
                = piece > 0 ? std::min(piece, bytes.size() - at) : bytes.size() - at;
            const ssize_t n = ::write(fd, bytes.data() + at, wanted);
            if (n <= 0)
                break;
            // A write may take fewer bytes than wanted, so progress follows n. Ten bytes with a
            // piece of 4 go out as 4, 4 and 2 if no write falls short.
            at += static_cast<std::size_t>(n);
            if (piece > 0)
                std::this_thread::sleep_for(pause);
        }
        ::close(fd);
    });
    return mailbox;
}

int open_descriptor_count()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    // The count includes the descriptor the iteration itself holds, so compare two results rather
    // than reading one as exact.
    return n;
}

void PrintTo(const ProgressCall& call, std::ostream* out)
{
    switch (call.kind) {
    case ProgressCall::Kind::started:
        *out << "scan_started(" << call.argument << ")";
        break;
    case ProgressCall::Kind::reading:
        *out << "reading(" << call.argument << ")";
        break;
    case ProgressCall::Kind::found:
        *out << "found(" << call.argument << ")";
        break;
    case ProgressCall::Kind::ended:
        *out << "scan_ended(" << call.argument << ")";
        break;
    case ProgressCall::Kind::written:
        *out << "written(" << call.argument << ")";
        break;
    }
}

std::vector<std::int64_t> RecordingProgress::values() const
{
    std::vector<std::int64_t> result;
    for (const ProgressCall& call : calls_) {
        if (call.kind == ProgressCall::Kind::reading || call.kind == ProgressCall::Kind::ended)
            result.push_back(call.argument);
    }
    return result;
}

// Starts {5, 9} with size 20 give {0, 5, 9, 20}; no starts give {0, 20}. A marker at offset 0
// makes a second 0.
std::vector<std::int64_t> table_of(const std::vector<std::int64_t>& starts, std::int64_t size)
{
    std::vector<std::int64_t> table{0};
    table.insert(table.end(), starts.begin(), starts.end());
    table.push_back(size);
    return table;
}

} // namespace sifterly::test
