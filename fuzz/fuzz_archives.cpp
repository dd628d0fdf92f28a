// For any layout of an archive (tar, zip stored or deflated, with or without
// data descriptors), with members that are no mail of up to a few MiB before,
// between and after the mailboxes, read from the file or from a pipe: each
// mailbox's folder holds exactly what a split of that member alone writes,
// and the split succeeds where each alone does. The input chooses the
// layout and the sizes; the target expands it.

#include "decode/archive_reader.h"
#include "files/unique_fd.h"
#include "fuzz_support.h"
#include "split.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace sifterly;
using namespace sifterly::fuzz;

namespace {

struct Member {
    std::string name;
    std::string bytes;
};

std::string tar_of(const std::vector<Member>& members)
{
    std::vector<std::pair<std::string, std::string>> named;
    for (const Member& member : members)
        named.emplace_back(member.name, member.bytes);
    return fuzz::tar_of(named);
}

enum class Kind {
    tar,
    zip_stored,
    zip_deflated,
    zip_streamed, // deflated, sizes and CRC in a descriptor after the data
};

void le(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i, value >>= 8)
        out += static_cast<char>(value & 0xff);
}

std::string deflated(const std::string& bytes)
{
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        disagree("no deflate");
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        disagree("deflate did not end");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The members as a zip writer writes them, local headers and data, then the
// central directory and its end record.
std::string zip_of(const std::vector<Member>& members, Kind kind)
{
    std::string zip;
    std::string directory;
    for (const Member& member : members) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(member.bytes.data()),
                  static_cast<uInt>(member.bytes.size())));
        const std::string data = kind == Kind::zip_stored ? member.bytes : deflated(member.bytes);
        const bool streamed = kind == Kind::zip_streamed;
        const std::uint16_t method = kind == Kind::zip_stored ? 0 : 8;
        const std::uint16_t flags = streamed ? 8 : 0;
        const std::uint64_t offset = zip.size();
        zip += "PK\x03\x04";
        le(zip, 20, 2);
        le(zip, flags, 2);
        le(zip, method, 2);
        le(zip, 0, 4); // time and date
        le(zip, streamed ? 0 : crc, 4);
        le(zip, streamed ? 0 : data.size(), 4);
        le(zip, streamed ? 0 : member.bytes.size(), 4);
        le(zip, member.name.size(), 2);
        le(zip, 0, 2);
        zip += member.name + data;
        if (streamed) {
            zip += "PK\x07\x08";
            le(zip, crc, 4);
            le(zip, data.size(), 4);
            le(zip, member.bytes.size(), 4);
        }
        directory += "PK\x01\x02";
        le(directory, 20, 2);
        le(directory, 20, 2);
        le(directory, flags, 2);
        le(directory, method, 2);
        le(directory, 0, 4);
        le(directory, crc, 4);
        le(directory, data.size(), 4);
        le(directory, member.bytes.size(), 4);
        le(directory, member.name.size(), 2);
        le(directory, 0, 6); // extra and comment lengths, disk
        le(directory, 0, 6); // attributes
        le(directory, offset, 4);
        directory += member.name;
    }
    const std::uint64_t at = zip.size();
    zip += directory;
    zip += "PK\x05\x06";
    le(zip, 0, 4);
    le(zip, members.size(), 2);
    le(zip, members.size(), 2);
    le(zip, directory.size(), 4);
    le(zip, at, 4);
    le(zip, 0, 2);
    return zip;
}

// Bytes that are no mail: capitals and line ends, or noise.
std::string filler(std::size_t size, bool noise, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed | 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = noise ? static_cast<char>(x) : x % 27 == 0 ? '\n' : static_cast<char>('A' + x % 26);
    }
    return bytes;
}

struct Outcome {
    std::string error;
    std::vector<std::pair<std::string, std::string>> files;
};

Outcome split(SplitJob job, const fs::path& out)
{
    Outcome outcome;
    SplitProgress silent;
    try {
        ensure_directory(out.string());
        if (job.one_pass()) {
            job.split_in_one_pass(out.string() + "/", silent);
        } else if (job.count(silent) > 0) {
            job.extract(out.string() + "/", silent);
        }
    } catch (const FileError& error) {
        outcome.error = error.reason();
    }
    outcome.files = files_in(out);
    return outcome;
}

Outcome split_pipe(const std::string& bytes, const fs::path& out)
{
    std::jthread writer;
    // Closed before the writer is joined, so that a write that waits ends.
    const UniqueFd read_end(pipe_carrying(bytes, writer));
    return split(SplitJob(Mailbox("/proc/self/fd/" + std::to_string(read_end.get()),
                                  Mailbox::Accepts::streams_too)),
                 out);
}

// Sizes of the members that are no mail: empty, within one read of the
// library, and past the MiB that tells a mailbox's kind.
constexpr std::array<std::size_t, 8> filler_sizes
    = {0, 1, 511, 4096, 300000, (1u << 20) - 3, (1u << 20) + 5, 3u << 20};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

// data[0]: the archive's kind (bits 0-1) and whether it comes from a pipe
// (bit 2); data[1]: how many members (1 to 6); one byte for each member:
// bit 0 a mailbox, else a filler whose size bits 1-3 choose and bit 4 says
// noise. The rest is cut into the mailboxes' bytes, in equal parts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const auto kind = static_cast<Kind>(data[0] & 3);
    const bool from_pipe = (data[0] & 4) != 0;
    const std::size_t count = 1 + data[1] % 6;
    if (size < 2 + count)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);
    std::size_t mailboxes = 0;
    for (std::size_t i = 0; i < count; ++i)
        mailboxes += data[2 + i] & 1;
    std::vector<Member> members;
    std::size_t part = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t choice = data[2 + i];
        if (choice & 1) {
            const std::size_t length = rest.size() / mailboxes;
            members.push_back(
                {"box" + std::to_string(i) + ".mbox",
                 rest.substr(part * length, part + 1 == mailboxes ? std::string::npos : length)});
            ++part;
        } else {
            members.push_back({"other" + std::to_string(i) + ".bin",
                               filler(filler_sizes[(choice >> 1) % filler_sizes.size()],
                                      (choice & 16) != 0, choice * 2654435761u + i)});
        }
    }

    // Each mailbox alone, from a file of its own, into the folder a split of
    // the archive gives it.
    fs::remove_all(scratch());
    fs::create_directories(scratch());
    std::vector<std::pair<std::string, std::string>> expected;
    bool first = true;
    bool alone_failed = false;
    for (const Member& member : members) {
        const std::string_view bytes(member.bytes);
        if (!member.name.ends_with(".mbox")
            || !is_mailbox([&](std::size_t n) { return bytes.substr(0, n); }))
            continue;
        const fs::path box = scratch() / member.name;
        write_file(box, member.bytes);
        const Outcome alone = split(SplitJob(box.string()), scratch() / ("alone-" + member.name));
        alone_failed = alone_failed || !alone.error.empty();
        for (const auto& [name, file] : alone.files)
            expected.emplace_back(first ? name : member.name + "/" + name, file);
        first = false;
    }
    std::ranges::sort(expected);

    const std::string archive = kind == Kind::tar ? tar_of(members) : zip_of(members, kind);
    const fs::path out = scratch() / "out";
    Outcome whole;
    if (from_pipe) {
        whole = split_pipe(archive, out);
    } else {
        const fs::path file = scratch() / (kind == Kind::tar ? "archive.tar" : "archive.zip");
        write_file(file, archive);
        whole = split(SplitJob(file.string()), out);
    }
    if (expected.empty() || alone_failed)
        return 0;
    if (!whole.error.empty())
        disagree("the archive failed where each mailbox alone did not: " + whole.error);
    if (whole.files != expected)
        disagree("the archive's mailboxes are not those members split alone: "
                 + std::to_string(whole.files.size()) + " files against "
                 + std::to_string(expected.size()));
    return 0;
}
