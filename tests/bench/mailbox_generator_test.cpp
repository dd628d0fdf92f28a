#include "mailbox_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sifterly::bench {
namespace {

// A small mailbox has exactly the size and the number of messages asked
// for, each message opening with the marker and ending its last line, also
// where the average size is the least the generator takes.
TEST(MailboxGenerator, SmallMailboxHasTheSizeAndCountAskedFor)
{
    const struct {
        std::int64_t size;
        std::int64_t messages;
    } cases[] = {{300 * 20000, 20000}, {1000 * 500, 500}, {301 * 3, 3}, {300, 1}, {4096, 7}};
    for (const auto& c : cases) {
        std::int64_t bytes = 0;
        std::int64_t messages = 0;
        bool well_formed = true;
        const std::int64_t markers
            = generate_mailbox({.kind = MailboxKind::small, .size = c.size, .messages = c.messages},
                               [&](std::string_view message) {
                                   bytes += static_cast<std::int64_t>(message.size());
                                   ++messages;
                                   well_formed = well_formed && message.starts_with("From Windows")
                                       && message.ends_with("\r\n");
                               });
        EXPECT_EQ(bytes, c.size) << c.messages << " messages";
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(markers, c.messages);
        EXPECT_TRUE(well_formed) << c.messages << " messages";
    }
}

} // namespace
} // namespace sifterly::bench
