// A message as the window shows it: MIME parts decoded, attachments listed,
// and attachments saved under safe names into a folder, never over a file
// that stands there.

#include "core_test_support.h"
#include "files/file_error.h"
#include "files/saved_files.h"
#include "headers/names.h"
#include "mime/readable_message.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

// A PDF's first bytes, a NUL and a byte of every high value: what a base64
// decoding must give back exactly.
std::string pdf_bytes()
{
    std::string bytes = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    // Appended by itself, because a NUL inside the literal would end the string built from it.
    bytes += '\0';
    // The counter is an int: a char could not hold 256, so the loop would have no end.
    for (int i = 128; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes + "\n%%EOF\n";
}

// The first line resembles a From header and carries a date of 3 March, so a reader that mistakes
// it for a header shows up in the sender or the date. The text comes in two forms inside an inner
// multipart. The attachment gives its name twice, as an encoded word and as a percent-encoded
// filename*, and both spell the same name. Its base64 holds the 151 bytes of pdf_bytes(), one more
// than a multiple of three, hence the "==" at its end.
const std::string mime_message
    = "From Windows Mail Export, Mon, 3 Mar 2025 09:12:44 +0100\r\n"
      "From: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.org>\r\n"
      "To: Ana <ana@example.org>, bob@example.org\r\n"
      "Subject: =?utf-8?b?R3LDvMOfZQ==?=\r\n"
      "Date: Tue, 4 Mar 2025 10:00:00 +0100\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
      "\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
      "\r\n"
      "--inner\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "SGFsbG8sCmFuYnVpIGzDpHVmdC4K\r\n"
      "--inner\r\n"
      "Content-Type: text/html; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "<p>Hallo, anbui l=E4uft.</p>\r\n"
      "--inner--\r\n"
      "--outer\r\n"
      "Content-Type: application/pdf; name=\"=?utf-8?q?Bericht_M=C3=A4rz.pdf?=\"\r\n"
      "Content-Disposition: attachment; filename*=utf-8''Bericht%20M%C3%A4rz.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "JVBERi0xLjQKJeLjz9MKAICBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6Sl\r\n"
      "pqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb\r\n"
      "3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/CiUlRU9GCg==\r\n"
      "--outer--\r\n";

TEST(ReadableMessage, DecodesHeadersTextAndAttachments)
{
    const ReadableMessage message = read_message(mime_message);
    EXPECT_EQ(message.headers.from, "Jürgen Müller <j@example.org>");
    EXPECT_EQ(message.headers.to, "Ana <ana@example.org>, bob@example.org");
    EXPECT_EQ(message.headers.subject, "Grüße");
    // 10:00 at +0100 is 09:00 UTC on 4 March 2025, in seconds since 1970.
    EXPECT_EQ(message.headers.date, 1741078800);
    // The plain form of the text, from base64 and UTF-8; the HTML form aside.
    EXPECT_EQ(message.text, "Hallo,\nanbui läuft.\n");
    // The part holds ä as the single latin-1 byte E4, so finding it here as UTF-8 shows that both
    // the quoted-printable and the charset were decoded.
    EXPECT_NE(message.html.find("anbui läuft"), std::string::npos) << message.html;
    // Ends the test on a wrong count, since the lines below index the first attachment.
    ASSERT_EQ(message.attachments.size(), 1u);
    EXPECT_EQ(message.attachments[0].name, "Bericht März.pdf");
    EXPECT_EQ(message.attachments[0].type, "application/pdf");
    EXPECT_EQ(message.attachments[0].bytes, pdf_bytes());
}

TEST(ReadableMessage, MessagesWithoutMimeOrWithOnlyHtml)
{
    struct Case {
        const char* name;
        std::string message;
        std::string text;
        std::string html;
        std::size_t attachments;
    };
    // A line break just before a boundary belongs to the boundary, so "hi\n--b" yields "hi", while
    // a message without parts keeps its last line break. The ">From" line must come through with
    // its ">" in place. The check after the loop picks the attached message by its index, 4, so a
    // row added before it shifts that index.
    const Case cases[] = {
        {"no MIME at all, an mbox From_ line first",
         "From a@b Sat Jan  1 00:00:00 2000\nSubject: x\n\nJust text.\n>From here\n",
         "Just text.\n>From here\n", "", 0},
        {"no header at all", "From Windows\n\nbody\n", "body\n", "", 0},
        {"HTML alone, in latin-1",
         "Content-Type: text/html; charset=iso-8859-1\n\n<b>M\xfcller</b>\n", "", "<b>Müller</b>\n",
         0},
        {"a text part given as an attachment is one",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
         "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt\n\n"
         "notes\n--b--\n",
         "hi", "", 1},
        {"a message attached",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
         "Content-Type: message/rfc822\n\nSubject: inner\n\ninner text\n--b--\n",
         "", "", 1},
        {"a boundary that never comes", "Content-Type: multipart/mixed; boundary=b\n\nno parts\n",
         "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadableMessage message = read_message(c.message);
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.html, c.html);
        EXPECT_EQ(message.attachments.size(), c.attachments);
    }
    // An attached message stays whole as one attachment: its text is found in the attachment's
    // bytes and, by the row above, not in the outer message's text.
    const ReadableMessage attached = read_message(cases[4].message);
    ASSERT_EQ(attached.attachments.size(), 1u);
    EXPECT_EQ(attached.attachments[0].type, "message/rfc822");
    EXPECT_NE(attached.attachments[0].bytes.find("inner text"), std::string::npos);
}

TEST(SavedFiles, HostileNamesStayInsideTheFolder)
{
    // 304 bytes; the shortened name must keep ".pdf", which leaves MaxNameLength - 4 bytes for the
    // stem.
    const std::string long_name = std::string(300, 'a') + ".pdf";
    struct Case {
        std::string wanted;
        std::string saved;
    };
    // Slashes, control characters and a leading dot each become "_", and later dots stay:
    // "../../x" turns into "_._.._x". The direction override U+202E takes three bytes in UTF-8 but
    // becomes one "_". Names that are empty or only "." or ".." fall back to the second argument.
    const Case cases[] = {
        {"../../x", "_._.._x"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "attachment"},
        {".", "attachment"},
        {"", "attachment"},
        {".hidden", "_hidden"},
        {"evil\u202Efdp.exe", "evil_fdp.exe"},
        {"tab\tand\nnewline", "tab_and_newline"},
        {long_name, std::string(MaxNameLength - 4, 'a') + ".pdf"},
    };
    TempDir dir;
    const fs::path folder = dir / "chosen";
    fs::create_directory(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        const std::string name = safe_file_name(c.wanted, "attachment");
        EXPECT_EQ(name, c.saved);
        // Three rows end up as "attachment", so the file must be read back under the name
        // returned, not the one asked for. The wanted name in the contents tells their files
        // apart.
        const std::string saved = save_new_file(folder.string(), name, "bytes of " + c.wanted);
        EXPECT_EQ(read_file(folder / saved), "bytes of " + c.wanted);
    }
    // Nothing outside the folder, nothing hidden inside.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST(SavedFiles, NeverReplacesWhatStands)
{
    TempDir dir;
    const fs::path folder = dir / "chosen";
    fs::create_directory(folder);
    write_file(folder / "report.pdf", "mine");
    write_file(dir / "elsewhere", "not yours");
    // A link counts as a taken name; if it were followed, the write would land in the file outside
    // the folder.
    fs::create_symlink(dir / "elsewhere", folder / "report (2).pdf");
    fs::create_directory(folder / "report (3).pdf");

    // The plain name, the link at (2) and the directory at (3) are all taken, so the first free
    // number is 4. The number goes before the extension.
    EXPECT_EQ(save_new_file(folder.string(), "report.pdf", "first"), "report (4).pdf");
    EXPECT_EQ(save_new_file(folder.string(), "report.pdf", "second"), "report (5).pdf");
    // Empty contents still create a file, which then takes the name. Without an extension the
    // number goes at the end.
    EXPECT_EQ(save_new_file(folder.string(), "README", ""), "README");
    EXPECT_EQ(save_new_file(folder.string(), "README", "x"), "README (2)");
    EXPECT_EQ(read_file(folder / "report.pdf"), "mine");
    EXPECT_EQ(read_file(dir / "elsewhere"), "not yours");
    EXPECT_EQ(read_file(folder / "report (4).pdf"), "first");
    EXPECT_EQ(read_file(folder / "report (5).pdf"), "second");
    EXPECT_EQ(fs::file_size(folder / "README"), 0u);
    // Five report entries, counting the link and the directory, and two README files; a leftover
    // temporary file would make it eight.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 7);
}

TEST(SavedFiles, AFailureLeavesNothing)
{
    TempDir dir;
    EXPECT_THROW(save_new_file((dir / "missing").string(), "a.pdf", "x"), FileError);
    write_file(dir / "a file", "");
    EXPECT_THROW(save_new_file((dir / "a file").string(), "a.pdf", "x"), FileError);

    // A write cut short by the limit on file sizes, which binds root too.
    const fs::path folder = dir / "chosen";
    fs::create_directory(folder);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again afterwards. The 100000 bytes written below pass 4096, so the write cannot complete.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that can
    // be reported, so this must come before the oversized write.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        save_new_file(folder.string(), "big.pdf", std::string(100000, 'x'));
    } catch (const FileError& e) {
        // Kept for later so that the limit and the handler are restored before anything is
        // checked. If nothing is thrown, the text stays empty and the search for the file's name
        // fails.
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_NE(error.find("big.pdf"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
} // namespace sifterly::test
