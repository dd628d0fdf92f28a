// Headers, names and the index: what each message's header block gives, the
// names a template makes of it, and what a split leaves on disk with them.

#include "core_test_support.h"
#include "files/index_file.h"
#include "files/message_files.h"
#include "split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

struct HeaderCase {
    const char* name;
    std::string block;
    // The row's fields after number, file, offset and size, and its labels.
    std::string row;
    std::string labels = "";
};

void PrintTo(const HeaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeaderRow : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRow, IsDecodedUnfoldedAndQuoted)
{
    const MessageRecord record{7, "7-email.eml", 100, 250, read_headers(GetParam().block)};
    // No mailbox named; the file holds the message itself.
    EXPECT_EQ(index_row(record),
              "7,7-email.eml,100,250," + GetParam().row + "," + GetParam().labels
                  + ",,7-email.eml,\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeaderRow,
    testing::Values(
        HeaderCase{"plain",
                   "From: Ana Pereira <ana@example.org>\nTo: tom@example.net\n"
                   "Subject: Minutes\nDate: Mon, 3 Mar 2025 09:12:44 +0100\n"
                   "Message-ID: <1@example.org>\n\n",
                   "2025-03-03T08:12:44Z,Ana Pereira <ana@example.org>,tom@example.net,,"
                   "Minutes,<1@example.org>"},
        // The marker line of a message is no field; CRLF lines.
        HeaderCase{"marker line and CRLF",
                   "From Windows Mail Export, Mon, 3 Mar 2025 09:12:44 +0100\r\n"
                   "Subject: hi\r\nCc: a@example.org, b@example.org\r\n\r\n",
                   ",,,\"a@example.org, b@example.org\",hi,"},
        HeaderCase{"UTF-8 and ISO-8859-1 encoded words, folded",
                   "From: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <j@example.de>\n"
                   "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\n aus\n\t=?UTF-8?Q?K=C3=B6ln?=\n\n",
                   ",Jörg Müller <j@example.de>,,,Grüße aus\tKöln,"},
        HeaderCase{"ISO-2022-JP", "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\n\n", ",,,,テスト,"},
        // Raw 8-bit text is read as GMime's fallback charsets say (UTF-8,
        // then Latin-1).
        HeaderCase{"raw Latin-1", "Subject: caf\xe9\n\n", ",,,,café,"},
        HeaderCase{"missing Date", "Subject: x\n\n", ",,,,x,"},
        HeaderCase{"unreadable Date", "Date: next Tuesday-ish\nSubject: x\n\n", ",,,,x,"},
        HeaderCase{"Date with a zone", "Date: Tue, 31 Dec 2024 23:30:00 -0500\n\n",
                   "2025-01-01T04:30:00Z,,,,,"},
        // A date whose time is missing, cut or no time is no date, as
        // Python's email reads none: never midnight.
        HeaderCase{"Date without a time", "Date: Thu, 1 Dec 2005\n\n", ",,,,,"},
        HeaderCase{"Date with a time that is no time", "Date: Thu, 1 Dec 2005 17:50:xx\n\n",
                   ",,,,,"},
        HeaderCase{"Date with an hour of 24", "Date: Thu, 1 Dec 2005 24:00:00 +0000\n\n", ",,,,,"},
        HeaderCase{"Date of dots", "Date: 11.08.01\n\n", ",,,,,"},
        HeaderCase{"Date of a zone alone", "Date: garbage +0500\n\n", ",,,,,"},
        HeaderCase{"Date without seconds", "Date: Thu, 1 Dec 2005 17:50 +0000\n\n",
                   "2005-12-01T17:50:00Z,,,,,"},
        // A leap second, which RFC 5322 allows, is read as the second before.
        HeaderCase{"Date at a leap second", "Date: Sat, 31 Dec 2016 23:59:60 +0000\n\n",
                   "2016-12-31T23:59:59Z,,,,,"},
        // An unstructured field keeps the blanks it ends with; a structured
        // one does not.
        HeaderCase{"blanks at the ends", "Subject:  =?UTF-8?Q?hi?= \nMessage-ID:  <x@y> \n\n",
                   ",,,,hi ,<x@y>"},
        HeaderCase{"Date before 1970", "Date: Thu, 1 Jan 1970 00:00:00 +0100\n\n",
                   "1969-12-31T23:00:00Z,,,,,"},
        HeaderCase{"From without a display name", "From: ana@example.org\n\n",
                   ",ana@example.org,,,,"},
        HeaderCase{"commas and quotes",
                   "From: \"Berg, Tom\" <tom@example.net>\nSubject: say \"hi\", then go\n\n",
                   ",\"\"\"Berg, Tom\"\" <tom@example.net>\",,,\"say \"\"hi\"\", then go\","},
        // Encoded words of one charset side by side are one run of bytes:
        // the words after a padded one, an unpadded one's last bytes and a
        // character split across two words all stay, as Python reads them.
        HeaderCase{"encoded words joined",
                   "Subject: =?utf-8?b?YWI=?= =?utf-8?b?Y2Q=?= =?utf-8?b?ZWY=?= and "
                   "=?utf-8?b?w6k?= =?utf-8?q?=E2=9C?=\n =?UTF-8?Q?=94?=\n\n",
                   ",,,,abcdef and é✔,"},
        // Only whole encoded words are decoded: a stray or broken "=?" and
        // the text after it stay as written, as Python reads them.
        HeaderCase{"broken word before a whole one",
                   "Subject: =?utf-8?B?w6k hello world =?utf-8?Q?=C3=A9?=\n\n",
                   ",,,,=?utf-8?B?w6k hello world é,"},
        HeaderCase{"stray =? before a word", "Subject: a =?x =?utf-8?Q?=C3=A9?=\n\n",
                   ",,,,a =?x é,"},
        HeaderCase{"word without its end", "Subject: x =?utf-8?Q? hello =?utf-8?Q?=C3=A9?= end\n\n",
                   ",,,,x =?utf-8?Q? hello é end,"},
        HeaderCase{"stray =? in a display name",
                   "From: a =?x =?utf-8?Q?=C3=A9?= <a@example.org>\n\n",
                   ",a =?x é <a@example.org>,,,,"},
        HeaderCase{"encoded comma in a display name",
                   "From: =?utf-8?Q?Doe=2C_J=C3=B6rg?= <j@example.org>, b@example.org\n\n",
                   ",\"\"\"Doe, Jörg\"\" <j@example.org>, b@example.org\",,,,"},
        // Addresses one way: the decoded display name, in quotes where it
        // holds a special character, and the address as written, IDN too.
        HeaderCase{
            "addresses",
            "From: =?utf-8?q?a=22b?= <x@example.org>\n"
            "To: J. Doe <j@b\u00fccher.example>,b@example.org\n"
            "Cc: undisclosed-recipients:;\n\n",
            ",\"\"\"a\\\"\"b\"\" <x@example.org>\",\"\"\"J. Doe\"\" <j@b\u00fccher.example>, "
            "b@example.org\",undisclosed-recipients:;,,"},
        // A domain in its ASCII form is shown in Unicode in every address,
        // with a display name or without.
        HeaderCase{"IDN domains in every address",
                   "From: j@xn--bcher-kva.example\n"
                   "To: J Doe <j@xn--bcher-kva.example>, k@example.org\n\n",
                   ",j@b\u00fccher.example,\"J Doe <j@b\u00fccher.example>, k@example.org\",,,"},
        // A NUL in an address field is kept, as in any other: never a cut.
        HeaderCase{"NUL in From", std::string("From: Ann\0Lee <ann@example.org>\n\n", 33),
                   std::string(",Ann\0Lee <ann@example.org>,,,,", 30)},
        HeaderCase{"an address field that is one encoded word",
                   "From: =?koi8-r?B?8sXL1MnGycvB1Ng=?=\n\n",
                   ",\u0420\u0435\u043a\u0442\u0438\u0444\u0438\u043a\u0430\u0442\u044c,,,,"},
        // Python drops a comment; GMime, mutt and Thunderbird show it as the
        // name where there is none, and so does the index, ASCII or not.
        HeaderCase{"comment as the name", "From: ana@example.org (Ana Pereira)\n\n",
                   ",Ana Pereira <ana@example.org>,,,,"},
        // Dates as RFC 5322 reads them: every year from 1900 on; two-digit
        // years 50 to 99 in 1950 to 1999 (Python: 2050 to 2069 for 50 to 69)
        // and three-digit ones plus 1900 (Python: the year 103); military
        // zones as -0000; an impossible zone makes the date unreadable.
        HeaderCase{"Date in 1968", "Date: Tue, 31 Dec 1968 23:00:00 +0000\n\n",
                   "1968-12-31T23:00:00Z,,,,,"},
        HeaderCase{"Date in 1900", "Date: Mon, 1 Jan 1900 00:00:00 +0100\n\n",
                   "1899-12-31T23:00:00Z,,,,,"},
        HeaderCase{"two-digit year 50", "Date: 1 Jan 50 12:00:00 GMT\n\n",
                   "1950-01-01T12:00:00Z,,,,,"},
        HeaderCase{"two-digit year 49", "Date: 1 Jan 49 12:00:00 GMT\n\n",
                   "2049-01-01T12:00:00Z,,,,,"},
        HeaderCase{"three-digit year", "Date: 1 Jan 103 12:00:00 GMT\n\n",
                   "2003-01-01T12:00:00Z,,,,,"},
        HeaderCase{"military zone", "Date: Mon, 1 Jan 2024 12:00:00 A\n\n",
                   "2024-01-01T12:00:00Z,,,,,"},
        HeaderCase{"zone name in lower case", "Date: Tue, 28 May 1996 12:24:23 cst\n\n",
                   "1996-05-28T18:24:23Z,,,,,"},
        HeaderCase{"impossible zone", "Date: Mon, 1 Jan 2024 12:00:00 +9959\nSubject: x\n\n",
                   ",,,,x,"},
        // One date rule whatever the blanks: no blank after the comma, or a
        // zone glued to the time; a date without a year is no date (GMime
        // alone reads these as 10:00Z, the year 2055 and the year 2000).
        HeaderCase{"no blank after the comma", "Date: Wed,27 Oct 55 10:00:00 est\n\n",
                   "1955-10-27T15:00:00Z,,,,,"},
        HeaderCase{"military zone after a comma", "Date: Wed,3 Jan 2024 12:00:00 A\n\n",
                   "2024-01-03T12:00:00Z,,,,,"},
        HeaderCase{"impossible zone after a comma",
                   "Date: Wed,3 Jan 2024 12:00:00 +9959\nSubject: x\n\n", ",,,,x,"},
        HeaderCase{"zone glued to the time", "Date: Mon, 1 Jan 2024 10:00:00-0500\n\n",
                   "2024-01-01T15:00:00Z,,,,,"},
        HeaderCase{"no year", "Date: Wed, 4 Jun 17:50:46 0\nSubject: x\n\n", ",,,,x,"},
        // Damaged lines are passed over; the first field of a name counts;
        // the block ends at its first empty line.
        HeaderCase{"damaged",
                   "Subject first\nno colon here\nSubject: one\n junk folded\nSubject: two\n"
                   ": no name\nTo : spaced@example.org\n\nFrom: body@example.org\n",
                   ",,spaced@example.org,,one junk folded,"},
        // Gmail's labels: quoted where they hold a comma or a quote (a quote
        // escaped by a backslash or doubled), encoded words decoded, blanks
        // and empty labels dropped; the index writes them back decoded.
        HeaderCase{"labels",
                   "X-Gmail-Labels: Inbox , Work/Projects,\"Tax, 2024\",,\"say \\\"hi\\\"\","
                   "\"a \"\"b\"\"\",=?UTF-8?Q?Caf=C3=A9?=\n\n",
                   ",,,,,",
                   "\"Inbox,Work/Projects,\"\"Tax, 2024\"\",\"\"say \\\"\"hi\\\"\"\"\","
                   "\"\"a \\\"\"b\\\"\"\"\",Café\""},
        HeaderCase{"labels folded, an empty value",
                   "x-gmail-labels: Inbox,\n Sent\nX-Gmail-Labels: Spam\n\n", ",,,,,",
                   "\"Inbox,Sent\""},
        HeaderCase{"no labels", "X-Gmail-Labels: \n\n", ",,,,,", ""}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
        std::string name = info.param.name;
        std::ranges::replace_if(
            name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(Headers, EnvelopeDateStandsInForAMissingDate)
{
    const MessageHeaders without
        = read_headers("Subject: x\n\n", "From a@b Mon Jan  1 10:00:00 2024");
    EXPECT_EQ(without.date, std::nullopt);
    ASSERT_TRUE(without.file_date());
    EXPECT_EQ(iso8601(*without.file_date()), "2024-01-01T10:00:00Z");

    const MessageHeaders with = read_headers("Date: Tue, 2 Jan 2024 10:00:00 +0000\n\n",
                                             "From a@b Mon Jan  1 10:00:00 2024\n");
    EXPECT_EQ(iso8601(*with.file_date()), "2024-01-02T10:00:00Z");
    EXPECT_EQ(read_headers("\n", "From MAILER-DAEMON nonsense").file_date(), std::nullopt);
}

// A field that the 64 KiB limit cuts may lack its end ("Date: Tue, 2 Jan
// 20" of "2024 10:00:00"): it is not read, whichever way the block came.
// A mailbox of classic Mac OS ends its lines in "\r" alone, its header
// block too.
TEST(Headers, LinesThatEndInCarriageReturnAlone)
{
    HeaderBlock block;
    block.restart("From a@b Mon Jan  1 00:00:00 2024", '\r');
    const std::string message = "Subject: one\r two\rFrom: a@b\r\rSubject: body\r";
    block.take(message.data(), 5);
    block.take(message.data() + 5, message.size() - 5);
    ASSERT_TRUE(block.complete());
    const MessageHeaders headers = block.read();
    EXPECT_EQ(headers.subject, "one two");
    EXPECT_EQ(headers.from, "a@b");
    EXPECT_EQ(headers.file_date(), 1704067200);
}

TEST(Headers, FieldCutByTheLimitIsNotRead)
{
    const std::string filler = "X-Filler: " + std::string(HeaderBlockLimit - 40, 'f') + "\n";
    const std::string message = "Subject: kept\n" + filler
        + "Date: Tue, 2 Jan 2024 10:00:00 +0000\nTo: a@example.org\n\nbody\n";
    for (const std::size_t piece : {std::size_t{1000}, message.size()}) {
        HeaderBlock block;
        block.restart();
        for (std::size_t at = 0; at < message.size() && !block.complete(); at += piece)
            block.take(message.data() + at, std::min(piece, message.size() - at));
        const MessageHeaders headers = block.read();
        EXPECT_EQ(headers.subject, "kept");
        EXPECT_EQ(headers.date, std::nullopt) << "a date cut short";
        EXPECT_EQ(headers.to, "");
    }
}

TEST(Headers, BlockEndsAtTheFirstEmptyLineOrTheLimit)
{
    BlockEnd ended = BlockEnd::open;
    EXPECT_EQ(header_block_length("A: b\r\n\r\nbody", ended), 8u);
    EXPECT_EQ(ended, BlockEnd::empty_line);
    EXPECT_EQ(header_block_length("A: b\nC: d", ended), 9u);
    EXPECT_EQ(ended, BlockEnd::open); // more bytes may still belong to it
    const std::string long_block = "X: " + std::string(HeaderBlockLimit, 'y');
    EXPECT_EQ(header_block_length(long_block, ended), HeaderBlockLimit);
    EXPECT_EQ(ended, BlockEnd::limit);
}

bool is_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

TEST(NameTemplate, RefusesWhatCannotNameFilesInOrder)
{
    for (const char* bad :
         {"{date}.eml", "{n", "n}", "{n:0}", "{n:x}", "{size}-{n}", "a/{n}", ".{n}",
          // Free text that could reach into the number: "x1" + "1" and "x"
          // + "11" would both be "x11".
          "{subject}{n}", "{n}{from}", "{subject}12{n}.eml", "{n:3}0{subject}",
          "{subject}-{n}-{from}", "{from}{date}{subject}{n}"})
        EXPECT_THROW(NameTemplate{bad}, BadNameTemplate) << bad;
    EXPECT_THROW(NameTemplate(std::string(250, 'a') + "{n}"), BadNameTemplate);
}

TEST(NameTemplate, MakesSafeNamesAndKnowsThemAgain)
{
    MessageHeaders headers;
    headers.date = 1704103200; // 2024-01-01 10:00:00 UTC
    headers.from = "Ana <ana@example.org>";
    const std::string multibyte = [] {
        std::string text;
        while (text.size() < 300)
            text += "Grüße 日本 ";
        return text;
    }();
    struct Case {
        std::string subject;
        const char* text;
        std::string name;
    };
    const std::vector<Case> cases{
        {"x", "{n}-email.eml", "12-email.eml"},
        {"x", "{n:6}.eml", "000012.eml"},
        {"x", "{date}-{n}.eml", "2024-01-01_100000-12.eml"},
        {"../../etc/passwd", "{subject}-{n}", "_._.._etc_passwd-12"},
        {"../up", "{subject}_{n}", "_._up_12"},
        // Controls and the characters that make a name read otherwise:
        // C1 (U+0085), right-to-left override, zero width space, isolates,
        // byte order mark, line separator.
        {"a\u0085b\u202Ecod.exe\u200B\u2066\uFEFF\u2028z", "{n}-{subject}", "12-a_b_cod.exe____z"},
        {"caf\u00e9 \u65e5\u672c", "{n} {subject}", "12 caf\u00e9 \u65e5\u672c"},
        {std::string("a\0b\x1b[31m\x7f", 9), "{n} {subject}", "12 a_b_[31m_"},
        {"", "{n}-{subject}-{from}", "12--Ana <ana@example.org>"},
    };
    for (const Case& c : cases) {
        headers.subject = c.subject;
        const NameTemplate names(c.text);
        EXPECT_EQ(names.name(12, &headers), c.name) << c.text;
        EXPECT_EQ(names.number_of(names.name(12, &headers), "", 100), 12) << c.text;
        EXPECT_EQ(names.number_of(names.name(12, &headers, "pre"), "pre", 100), 12) << c.text;
        EXPECT_EQ(names.number_of(names.name(12, &headers), "", 11), 0) << c.text;
    }
    // 300 bytes of multibyte text: cut at a character's boundary, and the
    // fields share the room.
    headers.subject = multibyte;
    headers.from = multibyte;
    const NameTemplate names("{n:3} {subject} - {from}.eml");
    const std::string name = names.name(1, &headers);
    EXPECT_LE(name.size(), MaxNameLength);
    EXPECT_GE(name.size(), MaxNameLength - 6);
    EXPECT_TRUE(is_utf8(name)) << name;
    EXPECT_EQ(names.number_of(name, "", 1), 1);
    // Undated messages, and names that only look alike.
    EXPECT_EQ(NameTemplate("{date}-{n}.eml").name(3, nullptr), "undated-3.eml");
    EXPECT_EQ(NameTemplate("{n}-email.eml").number_of("012-email.eml", "", 100), 0);
    EXPECT_EQ(NameTemplate("{n:3}.eml").number_of("12.eml", "", 100), 0);
    EXPECT_EQ(NameTemplate("{date}-{n}.eml").number_of("2024-01-0x_100000-1.eml", "", 100), 0);
}

// Whatever the headers hold, two messages never get the same name from a
// template that is taken: subjects and senders made of digits, of the
// template's own text and of look-alike dates, for numbers 1 to 400.
TEST(NameTemplate, NoTwoMessagesGetTheSameName)
{
    const char* const templates[] = {"{subject}-{n}",
                                     "{n} {subject}",
                                     "{subject}x{n}.eml",
                                     "{date}{n}.{subject}",
                                     "{n:3}_{date}_{subject}",
                                     "{subject}{date}{n}",
                                     "{from}-{subject}-{n}.eml",
                                     "{n}-{n}_{subject}"};
    const char* const pieces[]
        = {"1", "2", "0", "-", "x", "_", " ", "2024-01-01_100000", "undated", "11", ".eml"};
    std::mt19937 random(7);
    for (const char* text : templates) {
        const NameTemplate names(text);
        std::set<std::string> seen;
        for (std::int64_t k = 1; k <= 400; ++k) {
            MessageHeaders headers;
            for (int i = static_cast<int>(random() % 4); i > 0; --i)
                headers.subject += pieces[random() % std::size(pieces)];
            headers.from = pieces[random() % std::size(pieces)];
            if (random() % 2)
                headers.date = 1704103200 + static_cast<std::int64_t>(random() % 100);
            const std::string name = names.name(k, &headers);
            EXPECT_TRUE(seen.insert(name).second) << text << ": " << name;
            EXPECT_EQ(names.number_of(name, "", 400), k) << text << ": " << name;
        }
    }
    // Every {n} holds the same number.
    EXPECT_EQ(NameTemplate("{n}{n}").number_of("1212", "", 100), 12);
    EXPECT_EQ(NameTemplate("{n}{n}").number_of("1112", "", 100), 0);
}

// Collects what the split tells the recorder.
class Records final : public MessageRecorder {
public:
    void record(const MessageRecord& message) noexcept override { records.push_back(message); }
    std::vector<MessageRecord> records;
};

// Three messages of an ordinary mbox: a hostile subject, none at all, and a
// date only on the From_ line.
const std::string mbox
    = "From ana@example.org Mon Jan  1 10:00:00 2024\n"
      "Subject: ../../etc/passwd\nDate: Tue, 02 Jan 2024 12:00:00 +0000\n\nfirst\n\n"
      "From tom@example.net Wed Jan  3 10:00:00 2024\nFrom: Tom <tom@example.net>\n\nsecond\n\n"
      "From x@example.org Thu Jan  4 08:30:00 2024\nSubject: =?UTF-8?Q?K=C3=B6ln?=\n\nthird\n";

class SplitWithPlan : public testing::TestWithParam<bool> {
protected:
    SplitJob job(const std::string& bytes = mbox)
    {
        if (!GetParam()) {
            write_file(dir_ / "mail.mbox", bytes);
            return SplitJob(std::string(dir_ / "mail.mbox"));
        }
        return SplitJob(fed_through_a_pipe(bytes, writer_, 7));
    }
    std::int64_t split(SplitJob& job, SplitProgress& progress)
    {
        const std::string prefix = (dir_ / "out").string() + "/";
        if (job.one_pass())
            return job.split_in_one_pass(prefix, progress);
        job.count(progress);
        ensure_directory((dir_ / "out").string());
        return job.extract(prefix, progress);
    }

    TempDir dir_;
    std::jthread writer_;
};

TEST_P(SplitWithPlan, NamesTimesAndRecordsFollowTheHeaders)
{
    Records records;
    SplitJob split_job = job();
    split_job.set_plan({NameTemplate("{n:2}-{subject}.eml"), true, &records, {}});
    RecordingProgress progress;
    ASSERT_EQ(split(split_job, progress), 3);

    const std::vector<std::string> names{"01-.._.._etc_passwd.eml", "02-.eml", "03-Köln.eml"};
    const std::vector<std::string> bodies{
        "Subject: ../../etc/passwd\nDate: Tue, 02 Jan 2024 12:00:00 +0000\n\nfirst\n",
        "From: Tom <tom@example.net>\n\nsecond\n", "Subject: =?UTF-8?Q?K=C3=B6ln?=\n\nthird\n"};
    const std::vector<std::int64_t> times{1704196800, 1704276000, 1704357000};
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir_ / "out"))
        listed.push_back(entry.path().filename());
    std::ranges::sort(listed);
    EXPECT_EQ(listed, names);
    ASSERT_EQ(records.records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file(dir_ / "out" / names[i]), bodies[i]);
        struct stat info {};
        ASSERT_EQ(::stat((dir_ / "out" / names[i]).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, times[i]) << names[i];
        const MessageRecord& record = records.records[i];
        EXPECT_EQ(record.number, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(record.name, names[i]);
        EXPECT_EQ(mbox.substr(static_cast<std::size_t>(record.offset),
                              static_cast<std::size_t>(record.size)),
                  bodies[i]);
    }
    EXPECT_EQ(records.records[1].headers.from, "Tom <tom@example.net>");
    EXPECT_EQ(records.records[1].headers.date, std::nullopt);
}

// The byte order mark before a mailbox's first From_ line is not part of the
// line, whose date stands in for the message's missing Date.
TEST_P(SplitWithPlan, FirstFromLineDateBehindAByteOrderMark)
{
    SplitJob split_job = job("\xEF\xBB\xBF"
                             "From ana@example.org Mon Jan  1 10:00:00 2024\n"
                             "Subject: one\n\nfirst\n");
    split_job.set_plan({NameTemplate("{date}-{n}.eml"), false, nullptr, {}});
    RecordingProgress progress;
    ASSERT_EQ(split(split_job, progress), 1);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "2024-01-01_100000-1.eml"));
}

TEST_P(SplitWithPlan, HostileSubjectsMakeSafeNamesOnDisk)
{
    std::string long_subject;
    while (long_subject.size() < 300)
        long_subject += "é日本";
    const std::string bytes = "From Windows 1\nSubject: ../../x\n\n1\n"
                              "From Windows 2\nSubject: a"
        + std::string(1, '\0') + "b\x1b\n\n2\nFrom Windows 3\nSubject: " + long_subject + "\n\n3\n";
    SplitJob split_job = job(bytes);
    split_job.set_plan({NameTemplate("{subject}-{n}.eml"), false, nullptr, {}});
    RecordingProgress progress;
    ASSERT_EQ(split(split_job, progress), 3);
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir_ / "out"))
        listed.push_back(entry.path().filename());
    std::ranges::sort(listed);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], "_._.._x-1.eml");
    EXPECT_EQ(listed[1], "a_b_-2.eml");
    EXPECT_EQ(read_file(dir_ / "out" / listed[1]),
              "From Windows 2\nSubject: a" + std::string(1, '\0') + "b\x1b\n\n2\n");
    const std::string& cut = listed[2];
    EXPECT_TRUE(cut.ends_with("-3.eml")) << cut;
    EXPECT_LE(cut.size(), MaxNameLength);
    EXPECT_GT(cut.size(), MaxNameLength - 8);
    EXPECT_TRUE(is_utf8(cut));
    EXPECT_TRUE(long_subject.starts_with(cut.substr(0, cut.size() - 6)));
}

TEST_P(SplitWithPlan, TimesAreSetOnFilesOfAnEarlierSplitToo)
{
    {
        SplitJob first = job();
        RecordingProgress progress;
        ASSERT_EQ(split(first, progress), 3);
    }
    writer_ = {};
    SplitJob again = job();
    again.set_plan({NameTemplate(), true, nullptr, {}});
    RecordingProgress progress;
    ASSERT_EQ(split(again, progress), 3);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "out" / "1-email.eml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1704196800);
    ASSERT_EQ(::stat((dir_ / "out" / "3-email.eml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1704357000);
}

// Asks to stop once the index has the second file, and says when the job
// has seen that.
class StopAtTheSecondRecord final : public MessageRecorder, public SplitProgress {
public:
    explicit StopAtTheSecondRecord(MessageRecorder& index) : index_(index) {}
    void record(const MessageRecord& message) noexcept override
    {
        index_.record(message);
        if (message.number >= 2)
            stop_ = true;
    }
    bool stop_requested() override
    {
        if (!stop_)
            return false;
        seen_ = true;
        return true;
    }
    bool seen() const { return seen_; }

private:
    MessageRecorder& index_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> seen_ = false;
};

// The stop lands where it is asked, whatever the machine's speed: a file of
// so few messages has one writer, which looks for a stop before each
// message, and the pipe sends nothing after the third message until the
// job has seen the stop.
TEST_P(SplitWithPlan, IndexAfterAStopListsTheFilesThatStay)
{
    std::string many;
    for (int i = 0; i < 13; ++i)
        many += mbox + "\n";
    int write_end = -1;
    SplitJob split_job = GetParam() ? SplitJob(reading_a_pipe(write_end)) : job(many);
    std::optional<IndexFile> index;
    index.emplace((dir_ / "index.csv").string(), split_job.mailbox(), (dir_ / "out").string() + "/",
                  NameTemplate());
    StopAtTheSecondRecord stopper(*index);
    split_job.set_plan({NameTemplate(), false, &stopper, {}});
    if (GetParam())
        writer_ = std::jthread([&, fd = write_end] {
            // The first three messages: the third's end is not known yet.
            const std::string first = mbox + "\n";
            EXPECT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
            for (int i = 0; i < 60'000 && !stopper.seen(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string rest = many.substr(first.size());
            (void)!::write(fd, rest.data(), rest.size());
            ::close(fd);
        });
    std::int64_t written = 0;
    try {
        written = split(split_job, stopper);
    } catch (const Stopped& stopped) {
        written = stopped.written();
    }
    writer_ = {};
    index->finish();
    EXPECT_TRUE(stopper.seen());
    EXPECT_EQ(written, 2);
    const std::string csv = read_file(dir_ / "index.csv");
    std::int64_t rows = std::ranges::count(csv, '\n') - 1;
    EXPECT_EQ(rows, written);
    std::int64_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "out"))
        ++files;
    EXPECT_EQ(files, written);
    EXPECT_TRUE(csv.starts_with(index_heading() + "1,1-email.eml,"));
}

// A count that records lists what a split writes: the same names, offsets
// and sizes, in each format; an mboxrd file is shorter than its range by the
// quotes it loses, also where lines end in a carriage return alone.
TEST_P(SplitWithPlan, CountListsWhatASplitWrites)
{
    const std::string marker = "From Windows 1\nSubject: a\n\nx\nFrom Windows 2\n"
                               "Subject: b\nDate: Mon, 1 Jan 2024 00:00:00 +0000\n\ny\n";
    const std::string mboxrd = "From a@b Mon Jan  1 10:00:00 2024\nSubject: a\n\n>From here\n"
                               ">>From there\n\nFrom a@b Tue Jan  2 10:00:00 2024\n"
                               "Subject: b\n\n>From x\n";
    std::string mboxrd_cr = mboxrd;
    std::replace(mboxrd_cr.begin(), mboxrd_cr.end(), '\n', '\r');
    for (const auto& [bytes, format] :
         {std::pair{marker, Format::marker}, std::pair{mbox, Format::mbox},
          std::pair{mboxrd, Format::mboxrd}, std::pair{mboxrd_cr, Format::mboxrd}}) {
        fs::remove_all(dir_ / "out");
        const NameTemplate names("{n}-{subject}.eml");
        write_file(dir_ / "mail.mbox", bytes);
        const auto open = [&] {
            return GetParam() ? SplitJob(fed_through_a_pipe(bytes, writer_, 5), format)
                              : SplitJob(std::string(dir_ / "mail.mbox"), format);
        };
        Records counted;
        Records split_records;
        {
            SplitJob counting = open();
            counting.set_plan({names, false, &counted, {}});
            RecordingProgress progress;
            counting.count_only(progress, (dir_ / "out").string() + "/");
            writer_ = {};
        }
        SplitJob splitting = open();
        splitting.set_plan({names, false, &split_records, {}});
        RecordingProgress progress;
        split(splitting, progress);
        ASSERT_EQ(counted.records.size(), split_records.records.size());
        ASSERT_FALSE(counted.records.empty());
        for (std::size_t i = 0; i < counted.records.size(); ++i) {
            const MessageRecord& a = counted.records[i];
            const MessageRecord& b = split_records.records[i];
            EXPECT_EQ(std::tie(a.number, a.name, a.offset, a.size),
                      std::tie(b.number, b.name, b.offset, b.size));
            EXPECT_EQ(a.headers, b.headers);
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir_ / "out" / b.name)), b.size);
        }
        writer_ = {};
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndPipe, SplitWithPlan, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "pipe" : "file";
                         });

TEST(IndexFile, NeverReplacesTheMailboxOrAMessageFile)
{
    TempDir dir;
    write_file(dir / "mail.mbox", mbox);
    fs::create_directory(dir / "out");
    const Mailbox mailbox((dir / "mail.mbox").string());
    const std::string prefix = (dir / "out").string() + "/";
    fs::create_symlink(dir / "mail.mbox", dir / "link");
    for (const fs::path& path : {dir / "mail.mbox", dir / "link", dir / "out" / "2-email.eml"})
        EXPECT_THROW(IndexFile(path.string(), mailbox, prefix, NameTemplate()), FileError) << path;
    EXPECT_EQ(read_file(dir / "mail.mbox"), mbox);

    // Replaced as a whole at the end, and nothing is left before.
    write_file(dir / "out" / "index.csv", "old");
    {
        IndexFile index((dir / "out" / "index.csv").string(), mailbox, prefix, NameTemplate());
        index.record({1, "1-email.eml", 0, 3, {}});
        EXPECT_EQ(read_file(dir / "out" / "index.csv"), "old");
    }
    EXPECT_EQ(read_file(dir / "out" / "index.csv"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
    IndexFile index((dir / "out" / "index.csv").string(), mailbox, prefix, NameTemplate());
    index.record({1, "1-email.eml", 0, 3, {}});
    index.finish();
    EXPECT_EQ(read_file(dir / "out" / "index.csv"),
              index_heading() + "1,1-email.eml,0,3,,,,,,,," + mailbox.name() + ",1-email.eml,\r\n");
}

// The first message's headers, as a split reads them, for a preview of its
// name: after a preamble, from a compressed file, and none without a message.
TEST(SplitJob, FirstMessageHeaders)
{
    TempDir dir;
    const std::string box = "Preamble.\n\nFrom a@example.org Mon Jan  1 10:00:00 2024\n"
                            "Subject: =?utf-8?q?first?=\n\nbody\n\n"
                            "From b@example.org Mon Jan  1 11:00:00 2024\nSubject: second\n\nx\n";
    write_file(dir / "box", box);
    ASSERT_EQ(std::system(
                  ("gzip -c " + (dir / "box").string() + " >" + (dir / "box.gz").string()).c_str()),
              0);
    for (const char* name : {"box", "box.gz"}) {
        const std::optional<MessageHeaders> headers
            = SplitJob((dir / name).string()).first_message_headers();
        ASSERT_TRUE(headers) << name;
        EXPECT_EQ(headers->subject, "first") << name;
        EXPECT_EQ(iso8601(*headers->file_date()), "2024-01-01T10:00:00Z") << name;
    }
    // A message without an empty line after its headers ends where the next begins.
    write_file(dir / "short",
               std::string(ItemMarker) + " 1\nSubject: one\n" + std::string(ItemMarker)
                   + " 2\nSubject: two\n");
    EXPECT_EQ(SplitJob((dir / "short").string()).first_message_headers()->subject, "one");
    write_file(dir / "none", "no message here\n");
    EXPECT_FALSE(SplitJob((dir / "none").string()).first_message_headers());
}

// What each kind of path given to --index gives: a file is replaced as a
// whole, a link is followed to the file it names (replaced in its own
// directory, the link kept), a FIFO, a character device and /dev/fd are
// written into as they are, and what cannot hold an index is refused before
// anything is written.
TEST(IndexFile, EachKindOfPathGetsTheRows)
{
    TempDir dir;
    write_file(dir / "mail.mbox", mbox);
    const Mailbox mailbox((dir / "mail.mbox").string());
    const std::string rows
        = index_heading() + "1,1-email.eml,0,3,,,,,,,," + mailbox.name() + ",1-email.eml,\r\n";
    const auto write_index = [&](const fs::path& path) {
        IndexFile index(path.string(), mailbox, "", NameTemplate());
        index.record({1, "1-email.eml", 0, 3, {}});
        index.finish();
    };
    fs::create_directory(dir / "elsewhere");
    write_file(dir / "elsewhere" / "old.csv", "old");
    fs::create_symlink(dir / "elsewhere" / "old.csv", dir / "link");
    fs::create_symlink("elsewhere/new.csv", dir / "dangling");
    for (const char* name : {"file.csv", "link", "dangling"})
        write_index(dir / name);
    EXPECT_EQ(read_file(dir / "file.csv"), rows);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "elsewhere" / "old.csv"), rows);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_file(dir / "elsewhere" / "new.csv"), rows);

    // A FIFO, with a reader that comes after the index is begun, and the
    // write end of a pipe named by /dev/fd.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string through_fifo;
    {
        std::jthread reader([&] { through_fifo = read_file(dir / "fifo"); });
        write_index(dir / "fifo");
    }
    EXPECT_EQ(through_fifo, rows);
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    write_index("/dev/fd/" + std::to_string(ends[1]));
    ::close(ends[1]);
    std::string through_pipe(rows.size() + 1, '\0');
    through_pipe.resize(static_cast<std::size_t>(
        std::max<ssize_t>(::read(ends[0], through_pipe.data(), through_pipe.size()), 0)));
    ::close(ends[0]);
    EXPECT_EQ(through_pipe, rows);

    // A character device of our own: /dev/null's numbers, where the test may
    // make one.
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        write_index(dir / "null");
        EXPECT_EQ(fs::status(dir / "null").type(), fs::file_type::character);
    }

    // Refused, and left as they were.
    fs::create_directory(dir / "directory");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const char* name : {"directory", "socket", "mail.mbox"})
        EXPECT_THROW(IndexFile((dir / name).string(), mailbox, "", NameTemplate()), FileError)
            << name;
    ::close(sock);
    EXPECT_EQ(fs::status(dir / "socket").type(), fs::file_type::socket);
    EXPECT_EQ(read_file(dir / "mail.mbox"), mbox);
}

// A run killed while it wrote the index under a hidden name leaves that
// name; the next index of the same name removes it, regular files of
// exactly that pattern only.
TEST(IndexFile, RemovesTheHiddenTemporariesThatAKilledRunLeft)
{
    TempDir dir;
    write_file(dir / "mail.mbox", mbox);
    const Mailbox mailbox((dir / "mail.mbox").string());
    const std::string left = temporary_name("index.csv");
    write_file(dir / left, "half an index");
    const std::string link = temporary_name("index.csv");
    const std::vector<std::string> others
        = {".index.csv.ABCDEFGH", ".index.csv.abc", temporary_name("other.csv"),
           ".index.csv.k3x9q0ab", link};
    for (const std::string& name : others) {
        if (name == link)
            fs::create_symlink(dir / "mail.mbox", dir / name);
        else
            write_file(dir / name, "not ours");
    }
    IndexFile index((dir / "index.csv").string(), mailbox, "", NameTemplate());
    EXPECT_FALSE(fs::exists(dir / left));
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
}

} // namespace
} // namespace sifterly::test
