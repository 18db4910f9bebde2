// The text helpers: ASCII case and trimming, and how a script file's bytes
// become the edit box's text.
#include "files/textcodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The tests below share this table row: the name goes into the failure message, so one loop can
// run many cases and still show which broke. Input and expected are std::string because a case may
// hold NUL bytes, which survive only when the string is built with an explicit length.
struct TextCase {
    const char *name;
    std::string input;
    std::string expected;
};

TEST(TextCodec, AsciiLowerChangesOnlyAToZ)
{
    // '@' and '[' are the neighbours of A to Z, '`' and '{' those of a to z, so a range one too
    // wide on either side shows up. C3 84 is a capital letter in UTF-8 and must still come back
    // unchanged.
    const TextCase cases[] = {
        {"mixed", "Table SQLITE_Master", "table sqlite_master"},
        {"edges of the range", "@AZ[`az{", "@az[`az{"},
        {"non-ASCII bytes untouched", "\xC3\x84RGER \xC3\x9C", "\xC3\x84rger \xC3\x9C"},
        {"empty", "", ""},
        {"embedded NUL kept", std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(asciiLower(c.input), c.expected) << c.name;
}

TEST(TextCodec, TrimControlRemovesCodesUpTo32AtBothEnds)
{
    // The last case guards the comparison with 32: bytes such as C2 are negative in a signed char,
    // so comparing without a cast to unsigned would trim them away.
    const TextCase cases[] = {
        {"blanks and line ends", " \t\r\nselect 1;\r\n ", "select 1;"},
        {"inner blanks stay", "  a  b  ", "a  b"},
        {"control codes", "\x01\x1F" "x" "\x7F\x20", "x\x7F"}, // DEL is above 32 and stays
        {"only blanks", " \r\n\t ", ""},
        {"empty", "", ""},
        {"NUL counts as control", std::string("\0a\0", 3), "a"},
        {"non-ASCII edges stay", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trimControl(c.input), c.expected) << c.name;
}

TEST(TextCodec, IsValidUtf8)
{
    struct Case {
        const char *name;
        std::string bytes;
        bool valid;
    };
    // Cases sit on both sides of each limit: F4 8F BF BF is U+10FFFF, while F4 90 80 80 would be
    // U+110000; ED A0 80 and ED BF BF would be U+D800 and U+DFFF. Some literals are split because
    // a hex escape takes in every hex digit after it: unsplit, "\x80b" would be one escape.
    const Case cases[] = {
        {"ASCII", "select 1", true},
        {"empty", "", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong C1", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"surrogate low end", "\xED\xA0\x80", false},
        {"surrogate high end", "\xED\xBF\xBF", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"lone continuation", "a\x80" "b", false},
        {"truncated two bytes", "a\xC3", false},
        {"truncated three bytes", "\xE2\x82", false},
        {"truncated four bytes", "\xF0\x9F\x98", false},
        {"continuation missing mid-text", "\xE2\x82" "a", false},
        {"Windows-1252 text", "caf\xE9", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(TextCodec, Windows1252ToUtf8)
{
    // From A0 up a byte equals its code point, so E9 becomes U+00E9, written C3 A9. Bytes 80 to 9F
    // need a table instead: 80 becomes U+20AC, written in three bytes.
    const TextCase cases[] = {
        {"ASCII as it is", "abc", "abc"},
        {"Latin-1 range", "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},
        {"euro sign", "\x80", "\xE2\x82\xAC"},
        {"quotes and dashes", "\x93x\x94\x96", "\xE2\x80\x9Cx\xE2\x80\x9D\xE2\x80\x93"},
        {"undefined byte keeps its C1 value", "\x81", "\xC2\x81"},
        {"Y diaeresis at 0x9F", "\x9F", "\xC5\xB8"},
        {"no-break space", "\xA0", "\xC2\xA0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(windows1252ToUtf8(c.input), c.expected) << c.name;
}

TEST(TextCodec, DecodeNarrow)
{
    // The fallback works byte by byte, not for the whole text. In E2 82 'a' E6 97 A5 the first two
    // bytes lack their third, so each is read as Windows-1252 (C3 A2, then E2 80 9A), while the
    // complete sequence after 'a' stays as it is.
    const TextCase cases[] = {
        {"UTF-8 as it is", "select '\xC3\xA9';", "select '\xC3\xA9';"},
        {"byte-order mark dropped", "\xEF\xBB\xBFselect 1;", "select 1;"},
        {"only a byte-order mark", "\xEF\xBB\xBF", ""},
        {"mark only at the start", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"legacy code page", "select 'caf\xE9';", "select 'caf\xC3\xA9';"},
        {"mark then legacy bytes", "\xEF\xBB\xBF\xE9", "\xC3\xA9"},
        {"empty", "", ""},
        // UTF-8 with a few bytes that are not: only those bytes are legacy.
        {"UTF-8 beside one stray byte", "caf\xC3\xA9 \xE9t\xE9", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"},
        {"a stray euro sign among UTF-8", "\xE2\x82\xAC\x80", "\xE2\x82\xAC\xE2\x82\xAC"},
        {"a sequence cut short by a legacy byte", "\xE2\x82" "a\xE6\x97\xA5", "\xC3\xA2\xE2\x80\x9A" "a\xE6\x97\xA5"},
        {"a sequence cut short at the end", "\xE6\x97\xA5\xC3", "\xE6\x97\xA5\xC3\x83"},
        {"an overlong form is two legacy bytes", "\xC0\xAF\xC3\xA9", "\xC3\x80\xC2\xAF\xC3\xA9"},
        {"a surrogate is three legacy bytes", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeNarrow(c.input), c.expected) << c.name;
}

// The box's text of a script, its bytes handed over in parts of size bytes
// (0: all at once).
BoxText decodeInParts(const std::string &bytes, std::size_t size)
{
    ScriptDecoder decoder;
    if (size == 0) {
        decoder.feed(bytes);
    } else {
        // substr shortens the last part, so 7 bytes in parts of 3 go in as 3, 3 and 1. Empty input
        // never reaches feed here, so finish must also work on a decoder that was given nothing.
        for (std::size_t i = 0; i < bytes.size(); i += size)
            if (!decoder.feed(std::string_view(bytes).substr(i, size)))
                break;
    }
    // Also reached after feed has returned false: the text gathered up to then is still the
    // result.
    return decoder.finish();
}

// A script file read in parts reads as the whole file: a sequence, a CR LF,
// a byte-order mark or a separator cut by a part's end is read whole.
TEST(TextCodec, ScriptDecoderReadsPartsAsTheWholeFile)
{
    // Every kind of line break comes out as CR LF and one final break is dropped, so "a\n\n" keeps
    // one. SUB ends the text: in the case E6 97 1A A5 the A5 behind it must not complete the
    // sequence before it.
    const TextCase cases[] = {
        {"empty", "", ""},
        {"ASCII lines", "select 1\r\nselect 2\r\n", "select 1\r\nselect 2"},
        {"byte-order mark dropped", "\xEF\xBB\xBFselect 'é'\r\n", "select 'é'"},
        {"a mark only", "\xEF\xBB\xBF", ""},
        {"the start of a mark, then SUB", "\xEF\xBB\x1A", "ï»"},
        {"a second mark kept", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},
        {"CR, LF and CR LF", "a\rb\nc\r\nd\r\r\n", "a\r\nb\r\nc\r\nd\r\n"},
        {"separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xA9", "a\r\nb\r\nc"},
        {"a sequence of four bytes", "x \xF0\x9F\x98\x80 y", "x 😀 y"},
        {"stray legacy bytes beside UTF-8", "caf\xC3\xA9 \xE9\x80\xC3", "café é€Ã"},
        {"a sequence cut short by the end", "ab\xE6\x97", "abæ—"},
        {"a sequence cut short by SUB", "ab\xE6\x97\x1A" "\xA5", "abæ—"},
        {"SUB first", "\x1A" "abc", ""},
        {"SUB after a final line break", "a\r\n\x1A\r\n", "a"},
        {"two final line breaks", "a\n\n", "a\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The sizes move the cut through a sequence. In "x 😀 y" the emoji starts at offset 2, so
        // parts of 3, 4 and 5 bytes cut it after its first, second and third byte.
        for (const std::size_t size : {0, 1, 2, 3, 4, 5, 7}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(decodeInParts(c.input, size).toCrLfUtf8(), c.expected);
        }
    }
}

// A text larger than one part of the box's text: every character whole in
// one part, nothing lost between them, and the longest line counted in the
// bytes of its UTF-8.
TEST(TextCodec, BoxTextKeepsCharactersWholeAcrossParts)
{
    std::string bytes;
    // Each line is 7 bytes, 4,900,000 in all, so the 4 << 20 bytes of the first feed end two bytes
    // into an emoji.
    for (int i = 0; i < 700000; ++i)
        bytes += "\xF0\x9F\x98\x80" "ab\n";
    bytes += std::string(20000, 'z') + "\xC3\xA9\n";
    BoxText text = decodeInParts(bytes, 4 << 20);
    // With a single part there would be no boundary to check, and the loop below would prove
    // nothing.
    ASSERT_GT(text.partCount(), 1u);
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.partCount(); ++i) {
        const std::u16string_view part = text.part(i);
        // Must stop the test here, since back() on an empty view is undefined.
        ASSERT_FALSE(part.empty());
        // D800 to DBFF is the first half of a surrogate pair; at a part's end its second half
        // would be in the next part.
        EXPECT_FALSE(part.back() >= 0xD800 && part.back() < 0xDC00) << "part " << i << " ends in half a character";
        units += part.size();
    }
    EXPECT_EQ(units, text.size());
    // A short line counts 5 units: two for the emoji, 'a', 'b' and one for the break. The last
    // line adds 20000 + 1, its final break being dropped.
    EXPECT_EQ(text.size(), 700000u * 5 + 20001);
    // Counted in UTF-8, where the last character takes two bytes: 20000 + 2, against 20001 units.
    EXPECT_EQ(text.longestLine(), 20002u);
    // Leaves out the last '\n', as the decoder drops one final line break.
    std::string expected = bytes.substr(0, bytes.size() - 1);
    std::string crLf;
    for (const char c : expected) {
        if (c == '\n')
            crLf.push_back('\r');
        crLf.push_back(c);
    }
    EXPECT_EQ(text.toCrLfUtf8(), crLf);
    // Comes last because part 0 reads as empty from here on.
    text.releasePart(0);
    EXPECT_TRUE(text.part(0).empty());
}

} // namespace
