/*
 * Writes, removes and checks the tag files of a BagIt bag, whose payload lies below data/.
 * write_bag_tags() walks the payload, digests it in batches into the manifest, then writes the
 * other tag files from text it holds in memory, with the declaration last. check_bag() walks the
 * same tree again and compares it with the manifests, collecting differences as text, while a read
 * that fails is thrown as FileError. Both rely on walk_files() for the relative paths and on
 * digest_of() for the digests, so what one writes the other can compare. Tag files appear under
 * their names only when complete, through WholeFile.
 */
#include "files/bag.h"

#include "base/digest.h"
#include "base/text.h"
#include "files/file_error.h"
#include "files/system_calls.h"
#include "files/temporary_names.h"
#include "files/unique_fd.h"
#include "headers/dates.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sifterly {

namespace {

constexpr const char* manifest_name = "manifest-sha256.txt";
constexpr const char* tag_manifest_name = "tagmanifest-sha256.txt";
constexpr const char* info_name = "bag-info.txt";

// Adds a slash only where one is needed: "bag" and "data/" give "bag/data/", "bag/" gives the
// same, and an empty directory leaves the name relative.
std::string joined(const std::string& directory, const std::string& name)
{
    return directory.empty() || directory.ends_with('/') ? directory + name
                                                         : directory + "/" + name;
}

// The file's SHA-256 and size, read through `buffer`.
std::string digest_of(int fd, const std::string& shown, std::string& buffer, std::int64_t& size)
{
    // `size` doubles as the read offset, so it is the count of bytes digested when the loop ends.
    // The buffer must not be empty: a read of zero bytes is taken for the end of the file.
    Sha256 sha;
    size = 0;
    for (;;) {
        const ssize_t got = pread_fully(fd, buffer.data(), buffer.size(), size);
        if (got < 0)
            throw FileError("cannot read", shown, errno);
        if (got == 0)
            break;
        sha.add(buffer.data(), static_cast<std::size_t>(got));
        size += got;
    }
    return hex(sha.finish());
}

// For tag files whose whole text is in memory, so that the tag manifest can be made up before they
// are written.
std::string digest_of_bytes(const std::string& bytes)
{
    Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return hex(sha.finish());
}

// A path of a manifest line: "%", CR and LF percent-encoded (RFC 8493, 2.1.3).
std::string encoded(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        // "%" has to be encoded too, or a file really named "a%0Ab" would come back with a line
        // feed in it. It is written as "a%250Ab".
        if (c == '%')
            out += "%25";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// The reverse of encoded(). Only the codes for "%", CR and LF are turned back, in either case of
// letter; any other "%" stays as it stands, so "a%20b" and "50%" are unchanged.
std::string decoded(const std::string& path)
{
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Two characters must follow the "%": in "a%0A" it is at 1 and 1 + 2 < 4 holds, in "a%0"
        // it does not.
        if (path[i] == '%' && i + 2 < path.size()) {
            const std::string code = path.substr(i + 1, 2);
            if (code == "25" || code == "0D" || code == "0d" || code == "0A" || code == "0a") {
                out += code == "25" ? '%' : (code[1] == 'D' || code[1] == 'd') ? '\r' : '\n';
                // Skipping the code keeps its result from being decoded again: "%250A" becomes
                // "%0A", not a line feed.
                i += 2;
                continue;
            }
        }
        out += path[i];
    }
    return out;
}

// Each regular file below `root` (a path ending in "/"), by its path from
// `base`, a batch at a time; a link or another kind of file is refused.
void walk_files(
    const std::string& root, const std::string& from,
    const std::function<void(const std::string& path, const std::string& relative)>& each)
{
    const UniqueFd folder = open_directory(root);
    if (!folder)
        throw FileError("cannot read directory", root, errno);
    // Folders are gathered during the listing and entered after it, in sorted order. An empty
    // folder leads to no call of `each`, so it leaves no trace in a manifest.
    std::vector<std::string> folders;
    const int error = list_directory(folder.get(), [&](const char* name) {
        if (std::string_view(name) == "." || std::string_view(name) == "..")
            return;
        // The entry itself is looked at, not what it points to, so a symbolic link is neither
        // folder nor regular file and ends in the error below.
        struct stat info {};
        if (::fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw FileError("cannot read", root + name, errno);
        if (S_ISDIR(info.st_mode))
            folders.push_back(name);
        else if (S_ISREG(info.st_mode))
            each(root + name, from + name);
        else
            throw FileError("cannot put in a bag", root + name,
                            "it is not a regular file or a folder");
    });
    if (error != 0)
        throw FileError("cannot read directory", root, error);
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : folders)
        walk_files(root + name + "/", from + name + "/", each);
}

// A tag file written under a hidden name beside its own, put under its
// name as a whole by finish(); destroyed before, it leaves nothing.
class WholeFile {
public:
    // Opens the folder once and does the creating, renaming and removing relative to that
    // descriptor, so all three act in the same folder even if its path changes meanwhile.
    WholeFile(const std::string& bag, const std::string& name)
        : folder_(open_directory(bag)),
          name_(name),
          shown_(joined(bag, name))
    {
        if (!folder_)
            throw FileError("cannot create", shown_, errno);
        file_ = create_under_hidden_name(folder_.get(), name_, temporary_);
        if (!file_)
            throw FileError("cannot create", shown_, errno);
    }
    // A copy would remove the same hidden file a second time.
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile()
    {
        // finish() clears temporary_ only after the rename. If closing or renaming failed, file_
        // may be closed already, but the name is still set and the hidden file goes.
        if (file_ || !temporary_.empty())
            ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    }

    void add(const std::string& text)
    {
        if (const int error = write_all(file_.get(), text.data(), text.size()); error != 0)
            throw FileError("cannot write", shown_, error);
    }

    // Called once, after the last add(). The data is synced and the file closed before the rename,
    // so a failure in either leaves an older file of that name untouched; success replaces it.
    void finish()
    {
        int error = ::fsync(file_.get()) == 0 ? 0 : errno;
        // The file is closed even after a failed sync, but the first error is the one told.
        if (const int closed = file_.close(); error == 0)
            error = closed;
        if (error == 0
            && ::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0)
            error = errno;
        if (error != 0)
            throw FileError("cannot write", shown_, error);
        temporary_.clear();
    }

private:
    UniqueFd folder_;
    std::string name_;
    std::string shown_;
    std::string temporary_;
    UniqueFd file_;
};

void write_whole(const std::string& bag, const std::string& name, const std::string& text)
{
    WholeFile file(bag, name);
    file.add(text);
    file.finish();
}

// The lines of a manifest, by path: its digest.
std::map<std::string, std::string> manifest_of(const std::string& path, const std::string& shown,
                                               std::vector<std::string>& problems)
{
    // A manifest that cannot be opened is a problem for the list and gives an empty map, so the
    // caller can go on checking; a failed read throws.
    std::map<std::string, std::string> entries;
    const UniqueFd file(
        retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!file) {
        problems.push_back(shown + ": missing");
        return entries;
    }
    std::string text;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        // The text gathered so far gives the offset of the next read.
        const ssize_t got = pread_fully(file.get(), buffer.data(), buffer.size(),
                                        static_cast<off_t>(text.size()));
        if (got < 0)
            throw FileError("cannot read", shown, errno);
        if (got == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first run of blanks parts digest from path, and later blanks belong to the path:
        // "AB12  data/a b.eml" gives the digest "ab12" and the path "data/a b.eml". A line without
        // both parts, an empty one included, is reported and skipped.
        const std::size_t blank = line.find_first_of(" \t");
        const std::size_t path_at = line.find_first_not_of(" \t", blank);
        if (blank == std::string::npos || path_at == std::string::npos) {
            problems.push_back(shown
                               + ": a line is no digest and path: " + with_bytes_escaped(line));
            continue;
        }
        std::string digest = line.substr(0, blank);
        // Digests are compared as text in check_bag(), so the case of the hex digits must not
        // matter.
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The map is keyed by the decoded path, the form in which walk_files() gives it. Of two
        // lines for one path the later counts.
        entries[decoded(line.substr(path_at))] = digest;
    }
    return entries;
}

} // namespace

// Unlike the payload's files, the source is opened without O_NOFOLLOW, so a mailbox reached
// through a symbolic link is digested too.
BagSource source_of_file(const std::string& name, const std::string& path)
{
    const UniqueFd file(
        retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); }));
    if (!file)
        throw FileError("cannot read", path, errno);
    std::string buffer(1 << 20, '\0');
    std::int64_t size = 0;
    BagSource source{.name = name};
    source.sha256 = digest_of(file.get(), path, buffer, size);
    source.size = size;
    return source;
}

// Takes away the four tag files and leaves data/ alone. A folder that cannot be opened is passed
// over in silence, and so is a tag file that is absent or not a regular file.
void remove_bag_tags(const std::string& bag)
{
    const UniqueFd folder = open_directory(bag);
    if (!folder)
        return;
    // bagit.txt first: without it, what is left claims no bag.
    for (const char* name : {bag_declaration, tag_manifest_name, manifest_name, info_name}) {
        struct stat info {};
        // ENOENT is let pass because the file may vanish between the look and the removal, which
        // is the result wanted anyway.
        if (::fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && ::unlinkat(folder.get(), name, 0) != 0 && errno != ENOENT)
            throw FileError("cannot remove", joined(bag, name), errno);
    }
}

// `stop` may be empty; otherwise it is asked on the caller's thread after each batch. Whatever is
// thrown while the payload is digested, a stop included, destroys `manifest` before it had its
// name, so no new tag file is left behind.
BagPayload write_bag_tags(const std::string& bag, const BagInfo& info,
                          const std::function<bool()>& stop)
{
    // The payload's files, digested a batch at a time on every processor;
    // the manifest is written (and digested) a batch at a time too, so the
    // memory stays the same whatever the number of files.
    WholeFile manifest(bag, manifest_name);
    Sha256 manifest_digest;
    BagPayload payload;
    std::vector<std::pair<std::string, std::string>> batch; // path, as in the manifest
    const unsigned workers = static_cast<unsigned>(std::max(1, usable_processors()));
    // Digests what is in `batch`, appends its lines to the manifest and empties it. Lines follow
    // the order of the batch, not the order in which threads finish.
    const auto digest_batch = [&] {
        // Sized beforehand, so that each thread writes to elements of its own and needs no lock.
        std::vector<std::string> digests(batch.size());
        std::vector<std::int64_t> sizes(batch.size());
        std::atomic<std::size_t> next{0};
        std::exception_ptr failure;
        std::atomic<bool> failed{false};
        {
            // This inner block joins the threads at its end; only then are `failure`, `digests`
            // and `sizes` read.
            std::vector<std::jthread> threads;
            // Three files on eight processors start three threads, and an empty batch starts none.
            for (unsigned k = 0; k < std::min<std::size_t>(workers, batch.size()); ++k)
                threads.emplace_back([&] {
                    std::string buffer(1 << 18, '\0');
                    // next++ gives each index to one thread. After a failure no further file is
                    // begun, though those under way are read to their end.
                    for (std::size_t i; !failed && (i = next++) < batch.size();) {
                        try {
                            const std::string& path = batch[i].first;
                            const UniqueFd file(retry_on_eintr([&] {
                                return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                            }));
                            if (!file)
                                throw FileError("cannot read", path, errno);
                            digests[i] = digest_of(file.get(), path, buffer, sizes[i]);
                        } catch (...) {
                            // Only the thread that turns `failed` from false to true stores its
                            // exception, so `failure` has a single writer.
                            if (!failed.exchange(true))
                                failure = std::current_exception();
                        }
                    }
                });
        }
        if (failure)
            std::rethrow_exception(failure);
        std::string lines;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            lines += digests[i] + "  " + encoded(batch[i].second) + "\n";
            payload.bytes += sizes[i];
        }
        manifest.add(lines);
        // The manifest's own digest grows with the same bytes that are written, which spares
        // reading the file back for the tag manifest.
        manifest_digest.add(lines.data(), lines.size());
        payload.files += static_cast<std::int64_t>(batch.size());
        batch.clear();
        if (stop && stop())
            throw Stopped(0, -1);
    };
    // The closing slash matters, since walk_files() puts names straight after its root.
    const std::string root = joined(bag, "data/");
    walk_files(root, "data/", [&](const std::string& path, const std::string& relative) {
        batch.emplace_back(path, relative);
        // 2500 files make batches of 1024 and 1024 here, and the remaining 452 are done by the
        // call after the walk. With nothing remaining, that call adds no lines.
        if (batch.size() == 1024)
            digest_batch();
    });
    digest_batch();

    std::string bag_info = "Bag-Software-Agent: " + info.software + "\n";
    // The first ten characters of an ISO 8601 time are its date, as in "2024-05-17".
    bag_info += "Bagging-Date: " + iso8601(info.date).substr(0, 10) + "\n";
    // Files of 100, 200 and 50 bytes give "350.3". check_bag() builds the same text from what it
    // finds.
    bag_info += "Payload-Oxum: " + std::to_string(payload.bytes) + "."
        + std::to_string(payload.files) + "\n";
    if (!info.organization.empty())
        bag_info += "Source-Organization: " + with_bytes_escaped(info.organization) + "\n";
    for (const BagSource& source : info.sources) {
        bag_info += "Source-Mailbox: " + with_bytes_escaped(source.name) + "\n";
        if (source.size)
            bag_info += "Source-Mailbox-Size: " + std::to_string(*source.size) + "\n";
        if (!source.sha256.empty())
            bag_info += "Source-Mailbox-SHA-256: " + source.sha256 + "\n";
    }
    const std::string declaration = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
    // The tag manifest lists the declaration, the bag info and the payload manifest, but not
    // itself, as it cannot hold its own digest.
    const std::string tag_manifest = digest_of_bytes(declaration) + "  " + bag_declaration + "\n"
        + digest_of_bytes(bag_info) + "  " + info_name + "\n" + hex(manifest_digest.finish()) + "  "
        + manifest_name + "\n";
    // The declaration must come last: check_bag() takes a folder without it for no bag, so a
    // failure in an earlier step never leaves a half-written set that claims to be one. In a
    // folder with older tag files this needs remove_bag_tags() first.
    manifest.finish();
    write_whole(bag, info_name, bag_info);
    write_whole(bag, tag_manifest_name, tag_manifest);
    write_whole(bag, bag_declaration, declaration);
    return payload;
}

// An empty result means that no difference was found. Problems are gathered rather than ending the
// check at the first, except for a missing declaration, without which the rest has no meaning.
std::vector<std::string> check_bag(const std::string& bag)
{
    std::vector<std::string> problems;
    struct stat info {};
    if (::stat(joined(bag, bag_declaration).c_str(), &info) != 0) {
        problems.push_back(joined(bag, bag_declaration) + ": missing, so this is no bag");
        return problems;
    }
    std::string buffer(1 << 20, '\0');
    // Returns whether `relative` is listed at all; a listed file with another digest still returns
    // true and adds its own problem. Thus the caller words the unlisted case itself.
    const auto check = [&](const std::map<std::string, std::string>& entries,
                           const std::string& path, const std::string& relative) {
        const auto entry = entries.find(relative);
        if (entry == entries.end())
            return false;
        const UniqueFd file(retry_on_eintr(
            [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
        if (!file)
            throw FileError("cannot read", path, errno);
        std::int64_t size = 0;
        if (digest_of(file.get(), path, buffer, size) != entry->second)
            problems.push_back(path + ": its SHA-256 differs from the manifest's");
        return true;
    };
    std::map<std::string, std::string> payload
        = manifest_of(joined(bag, manifest_name), joined(bag, manifest_name), problems);
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    walk_files(joined(bag, "data/"), "data/",
               [&](const std::string& path, const std::string& relative) {
                   if (!check(payload, path, relative))
                       problems.push_back(path + ": not in the manifest");
                   struct stat file {};
                   // Files absent from the manifest are counted as well, so an added file shows up
                   // both here and in the Payload-Oxum.
                   if (::stat(path.c_str(), &file) == 0)
                       bytes += file.st_size;
                   ++files;
                   // Each file found is struck off, so what remains after the walk is listed but
                   // not there.
                   payload.erase(relative);
               });
    for (const auto& [path, digest] : payload)
        problems.push_back(joined(bag, path) + ": in the manifest, but missing");

    const std::map<std::string, std::string> tags
        = manifest_of(joined(bag, tag_manifest_name), joined(bag, tag_manifest_name), problems);
    for (const auto& [path, digest] : tags)
        if (!check(tags, joined(bag, path), path))
            problems.push_back(joined(bag, path) + ": missing");
    // The Payload-Oxum of bag-info.txt: "OCTETS.FILES".
    const std::string oxum = std::to_string(bytes) + "." + std::to_string(files);
    // Stays false also when bag-info.txt cannot be opened, which is then reported as having no
    // Payload-Oxum.
    bool oxum_found = false;
    const UniqueFd bag_info(retry_on_eintr(
        [&] { return ::open(joined(bag, info_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (bag_info) {
        const ssize_t got = pread_fully(bag_info.get(), buffer.data(), buffer.size(), 0);
        std::istringstream lines(
            std::string(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0));
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with("Payload-Oxum:")) {
                oxum_found = true;
                // "Payload-Oxum:" is 13 characters long. From "Payload-Oxum: 350.3" with a CR at
                // its end, the steps below leave "350.3"; a label with nothing after it leaves an
                // empty value, which is reported as different.
                std::string value = line.substr(13);
                value.erase(0, value.find_first_not_of(" \t"));
                if (!value.empty() && value.back() == '\r')
                    value.pop_back();
                if (value != oxum)
                    problems.push_back(joined(bag, info_name) + ": its Payload-Oxum is " + value
                                       + ", the payload's " + oxum);
            }
    }
    if (!oxum_found)
        problems.push_back(joined(bag, info_name) + ": no Payload-Oxum");
    return problems;
}

} // namespace sifterly
