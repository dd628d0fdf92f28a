#include "base/text.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace sifterly {
namespace {

// The table of format characters is kept by hand so that the terminal needs
// no library: it must say what GLib's Unicode tables say.
TEST(HiddenCharacters, FormatCharactersAreThoseGLibKnows)
{
    for (char32_t code = 0xa0; code <= 0x10ffff; ++code) {
        if (code == 0x2028 || code == 0x2029)
            continue;
        const bool format = g_unichar_type(code) == G_UNICODE_FORMAT;
        ASSERT_EQ(is_hidden_character(code), format) << std::hex << static_cast<unsigned>(code);
    }
}

TEST(HiddenCharacters, ShownTextMakesEveryOneVisible)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain é ü 中 😀", "plain é ü 中 😀"},
        {"a\x1b]0;x\a\n\r\tb\x7f", "a\\e]0;x?\\n\\r\\tb?"},
        {"\xc2\x9b"
         "2J",
         "?2J"}, // C1 CSI
        {"\x9b"
         "2J\xff\xc3",
         "\\x9b2J\\xff\\xc3"}, // no UTF-8
        {"x\u202Egpj.mbox", "x\\u{202E}gpj.mbox"},
        {"a\u200Bb\u2028c\uFEFF\u00AD", "a\\u{200B}b\\u{2028}c\\u{FEFF}\\u{00AD}"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // a surrogate
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"}, // an overlong "/"
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\U000E0041", "\\u{E0041}"}, // a tag
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_text(c.text), c.shown) << c.text;
    // Where text is kept rather than shown, only bytes that are no UTF-8 are escaped.
    EXPECT_EQ(with_bytes_escaped("x\u202E\x9b"), "x\u202E\\x9b");
}

} // namespace
} // namespace sifterly
