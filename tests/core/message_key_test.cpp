#include "files/message_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sifterly {
namespace {

// The key of `message`, given in pieces of `piece` bytes.
std::optional<MessageKey> key_of(const std::string& message, std::size_t piece)
{
    MessageKeyReader reader;
    for (std::size_t at = 0; at < message.size(); at += piece)
        reader.take(message.data() + at, std::min(piece, message.size() - at));
    return reader.finish();
}

std::optional<MessageKey> key_of(const std::string& message)
{
    const std::optional<MessageKey> whole = key_of(message, message.size() + 1);
    // Where the pieces end changes nothing.
    for (const std::size_t piece : {1, 2, 3, 7})
        EXPECT_EQ(key_of(message, piece).has_value(), whole.has_value()) << piece;
    for (const std::size_t piece : {1, 2, 3, 7}) {
        const std::optional<MessageKey> pieces = key_of(message, piece);
        if (whole && pieces) {
            EXPECT_EQ(pieces->digest, whole->digest) << piece;
        }
    }
    return whole;
}

bool same(const std::string& a, const std::string& b)
{
    const std::optional<MessageKey> x = key_of(a);
    const std::optional<MessageKey> y = key_of(b);
    return x && y && x->digest == y->digest;
}

// Two copies of a message are one where their Message-ID and their bytes
// after the header block are: the headers around the ID may differ.
TEST(MessageKey, TellsCopiesOfAMessageFromOtherMessages)
{
    const std::string body = "\nHello,\n\nsee you.\n";
    const std::string message = "Message-ID: <1@example.org>\nSubject: hi\n" + body;
    struct Case {
        const char* what;
        std::string other;
        bool one;
    };
    const Case cases[] = {
        {"other headers", "Status: RO\nX-Gmail-Labels: Inbox\nMessage-ID: <1@example.org>\n" + body,
         true},
        {"the field's name in another case, its value folded",
         "Subject: hi\nmessage-id:\n  <1@example.org>  \n" + body, true},
        {"another ID", "Message-ID: <2@example.org>\nSubject: hi\n" + body, false},
        {"a byte of the body", "Message-ID: <1@example.org>\nSubject: hi\n\nHello.\n\nsee you.\n",
         false},
        {"the body's end", "Message-ID: <1@example.org>\nSubject: hi\n" + body + "\n", false},
        {"a header moved into the body",
         "Message-ID: <1@example.org>\n\nSubject: hi\nHello,\n\nsee you.\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same(message, c.other), c.one) << c.what;
}

// A block's empty line after CRLF lines, and after "\r" alone; a second
// Message-ID field is no ID.
TEST(MessageKey, FindsTheBlocksEndInEachKindOfLine)
{
    EXPECT_TRUE(
        same("Message-ID: <1@x>\r\nA: b\r\n\r\nbody\r\n", "Message-ID: <1@x>\r\n\r\nbody\r\n"));
    EXPECT_FALSE(same("Message-ID: <1@x>\r\n\r\nbody\r\n", "Message-ID: <1@x>\r\n\r\nbody\n"));
    EXPECT_TRUE(same("Message-ID: <1@x>\rA: b\r\rbody\r", "Message-ID: <1@x>\r\rbody\r"));
    EXPECT_TRUE(same("Message-ID: <1@x>\nMessage-ID: <2@x>\n\nb\n", "Message-ID: <1@x>\n\nb\n"));
}

// A message without an ID is never taken for another, not even for itself.
TEST(MessageKey, GivesNoneWithoutAMessageID)
{
    for (const std::string message :
         {"Subject: hi\n\nbody\n", "Message-ID:   \n\nbody\n", "", "X-Message-ID: <1@x>\n\nb\n",
          "Subject: hi\n\nMessage-ID: <1@x>\n"})
        EXPECT_FALSE(key_of(message).has_value()) << message;
}

// A block without an empty line ends at the limit; the ID is read there.
TEST(MessageKey, EndsALongBlockAtTheLimit)
{
    const std::string head = "Message-ID: <1@x>\nX-Long: " + std::string(HeaderBlockLimit, 'a');
    EXPECT_TRUE(
        same(head + "\nsame\n",
             "Message-ID: <1@x>\nX-Long: " + std::string(HeaderBlockLimit, 'a') + "\nsame\n"));
    EXPECT_FALSE(same(head + "\none\n", head + "\ntwo\n"));
}

} // namespace
} // namespace sifterly
