/*
 * Finds and reads the central directory at the end of a zip archive. One path goes strictly
 * forward: a callback delivers bytes from the directory's first entry on, and entries, zip64
 * records and the end record are told apart by their four-byte signatures until the end record
 * closes the list. The other is given only the last bytes of a file and works backwards from the
 * end record to the offset where the directory begins. The forward path throws std::runtime_error
 * for data that contradicts itself, while the backward one answers with nullopt.
 */
#include "zip_directory.h"

#include <stdexcept>
#include <string>

namespace sifterly {

namespace {

constexpr std::string_view directory_signature("PK\x01\x02", 4);
constexpr std::string_view end_signature("PK\x05\x06", 4);
constexpr std::string_view zip64_end_signature("PK\x06\x06", 4);
constexpr std::string_view zip64_locator_signature("PK\x06\x07", 4);

constexpr std::size_t directory_header = 46;
constexpr std::size_t end_record = 22;
constexpr std::size_t zip64_locator = 20;
constexpr std::size_t zip64_end_fixed = 56;

// Little-endian fields, as zip stores every number.
std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    // Runs from the highest byte down, so the bytes 34 12 give 0x1234. The index is not checked:
    // callers make sure that at + width lies within `bytes`.
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

[[noreturn]] void damaged(const std::string& what)
{
    throw std::runtime_error("its central directory is damaged: " + what);
}

// The 64-bit values of a zip64 extra field that stand for the 32-bit ones
// that are all ones, in the order the format gives them.
void read_zip64_extra(std::string_view extra, ZipEntry& entry, bool size_wide, bool packed_wide,
                      bool offset_wide)
{
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto id = le(extra, at, 2);
        const auto length = static_cast<std::size_t>(le(extra, at + 2, 2));
        // Checked before any value is read, so that the reads below stay inside `extra`.
        if (at + 4 + length > extra.size())
            damaged("an extra field runs past its entry");
        if (id == 1) {
            std::size_t field = at + 4;
            // Only a value whose 32-bit field was all ones is stored here, so `field` moves on
            // only for those: with `size` narrow and the other two wide, `packed` is read at at +
            // 4 and `local_header` at at + 12.
            const auto take = [&](bool wide, std::uint64_t& value) {
                if (!wide)
                    return;
                if (field + 8 > at + 4 + length)
                    damaged("a zip64 field is missing");
                value = le(extra, field, 8);
                field += 8;
            };
            take(size_wide, entry.size);
            take(packed_wide, entry.packed);
            take(offset_wide, entry.local_header);
            return;
        }
        at += 4 + length;
    }
    // Reached when no field with id 1 was found: a 32-bit value of all ones then has nothing to
    // replace it.
    if (size_wide || packed_wide || offset_wide)
        damaged("a zip64 field is missing");
}

} // namespace

ZipEnd read_zip_end(const std::function<bool(char*, std::size_t)>& read_exactly)
{
    ZipEnd end;
    std::string bytes;
    // The view points into `bytes`, which the next call overwrites; what must outlast that call is
    // copied into a string. Every byte taken counts in end.length, signatures and comments too.
    const auto take = [&](std::size_t n) -> std::string_view {
        bytes.resize(n);
        if (n > 0 && !read_exactly(bytes.data(), n))
            throw std::runtime_error("it ends inside its central directory");
        end.length += n;
        return bytes;
    };
    // Counts the entries alone, without the end records, to be held against the length that the
    // end record states.
    std::uint64_t directory_length = 0;
    bool directory_done = false;
    std::optional<std::uint64_t> zip64_count;
    std::optional<std::uint64_t> zip64_length;
    std::optional<std::uint64_t> zip64_offset;
    for (;;) {
        const std::string signature(take(4));
        if (signature == directory_signature) {
            if (directory_done)
                damaged("an entry stands after its end record");
            // The signature is put back in front so that the offsets below count from the start of
            // the entry.
            const std::string fixed
                = std::string(signature) + std::string(take(directory_header - 4));
            ZipEntry entry;
            entry.flags = static_cast<std::uint16_t>(le(fixed, 8, 2));
            entry.method = static_cast<std::uint16_t>(le(fixed, 10, 2));
            entry.crc = static_cast<std::uint32_t>(le(fixed, 16, 4));
            entry.packed = le(fixed, 20, 4);
            entry.size = le(fixed, 24, 4);
            const auto name_length = static_cast<std::size_t>(le(fixed, 28, 2));
            const auto extra_length = static_cast<std::size_t>(le(fixed, 30, 2));
            const auto comment_length = static_cast<std::size_t>(le(fixed, 32, 2));
            entry.local_header = le(fixed, 42, 4);
            entry.name = take(name_length);
            entry.folder = !entry.name.empty() && entry.name.back() == '/';
            const std::string extra(take(extra_length));
            read_zip64_extra(extra, entry, entry.size == 0xFFFFFFFF, entry.packed == 0xFFFFFFFF,
                             entry.local_header == 0xFFFFFFFF);
            take(comment_length);
            directory_length += directory_header + name_length + extra_length + comment_length;
            end.entries.push_back(entry);
        } else if (signature == zip64_end_signature) {
            directory_done = true;
            const std::string_view size_field = take(8);
            const std::uint64_t size = le(size_field, 0, 8);
            // The size leaves out the 12 bytes of signature and size field, so at least 56 - 12 =
            // 44 must follow; the last read below ends exactly there. The upper bound, 1 MiB,
            // keeps a damaged size from asking for a huge buffer.
            if (size < zip64_end_fixed - 12 || size > (std::uint64_t{1} << 20))
                damaged("its zip64 end record has a size of " + std::to_string(size));
            const std::string record(take(static_cast<std::size_t>(size)));
            // These offsets count from behind the size field, 12 less than from the signature: 20
            // here is 32 in the whole record.
            zip64_count = le(record, 20, 8);
            zip64_length = le(record, 28, 8);
            zip64_offset = le(record, 36, 8);
        } else if (signature == zip64_locator_signature) {
            directory_done = true;
            take(zip64_locator - 4);
        } else if (signature == end_signature) {
            const std::string fixed = std::string(signature) + std::string(take(end_record - 4));
            take(static_cast<std::size_t>(le(fixed, 20, 2)));
            std::uint64_t count = le(fixed, 10, 2);
            std::uint64_t length = le(fixed, 12, 4);
            std::uint64_t offset = le(fixed, 16, 4);
            if (le(fixed, 4, 2) != 0 || le(fixed, 6, 2) != 0)
                damaged("it spans several disks");
            // All ones defers to the zip64 record only if one was read; otherwise 65535 is taken
            // as the count itself.
            if (count == 0xFFFF && zip64_count)
                count = *zip64_count;
            if (length == 0xFFFFFFFF && zip64_length)
                length = *zip64_length;
            if (offset == 0xFFFFFFFF && zip64_offset)
                offset = *zip64_offset;
            if (count != end.entries.size())
                damaged("it lists " + std::to_string(end.entries.size())
                        + " entries, its end record " + std::to_string(count));
            // An entry with a 5-byte name and neither extra field nor comment adds 46 + 5 = 51
            // bytes.
            if (length != directory_length)
                damaged("its entries take " + std::to_string(directory_length)
                        + " bytes, its end record says " + std::to_string(length));
            end.entry_count = count;
            end.directory_offset = offset;
            return end;
        } else {
            damaged("no entry or end record where one must begin");
        }
    }
}

std::optional<std::uint64_t> zip_directory_in_tail(std::string_view tail, std::uint64_t file_size)
{
    if (tail.size() < end_record || tail.size() > file_size)
        return std::nullopt;
    const std::uint64_t tail_start = file_size - tail.size();
    // Goes from the last place where a whole end record fits down to 0. The signature may also
    // occur inside a comment, so a match counts only if its own comment ends exactly at the end of
    // the tail. The first such match decides; no earlier one is tried after it.
    for (std::size_t at = tail.size() - end_record + 1; at-- > 0;) {
        if (tail.substr(at, 4) != end_signature
            || at + end_record + le(tail, at + 20, 2) != tail.size())
            continue;
        std::uint64_t length = le(tail, at + 12, 4);
        std::uint64_t offset = le(tail, at + 16, 4);
        // Where the end records begin: the zip64 record, where there is one.
        std::uint64_t records = tail_start + at;
        if (length == 0xFFFFFFFF || offset == 0xFFFFFFFF || le(tail, at + 10, 2) == 0xFFFF) {
            if (at < zip64_locator || tail.substr(at - zip64_locator, 4) != zip64_locator_signature)
                return std::nullopt;
            const std::uint64_t record = le(tail, at - zip64_locator + 8, 8);
            if (record < tail_start || record - tail_start + zip64_end_fixed > at - zip64_locator)
                return std::nullopt;
            const auto in_tail = static_cast<std::size_t>(record - tail_start);
            if (tail.substr(in_tail, 4) != zip64_end_signature)
                return std::nullopt;
            length = le(tail, in_tail + 40, 8);
            offset = le(tail, in_tail + 48, 8);
            records = record;
        }
        // The directory must end right where the end records begin: with records at 1000 and a
        // length of 200, only offset 800 passes. The first comparison keeps the unsigned
        // subtraction from wrapping.
        if (offset > records || records - offset != length)
            return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

} // namespace sifterly
