// UTF-16 names and console text to and from UTF-8, as the Windows build
// converts its command line, its file names and its console output.
#include <gtest/gtest.h>

#include "base/utf16_text.h"
#include "support/case_table.h"

namespace qvswrap {
namespace {

struct utf16_case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

void both_ways(const utf16_case& c) {
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
}

const utf16_case names[] = {
    utf16_case{"Empty", u"", ""},
    utf16_case{"Ascii", u"in.raw", "in.raw"},
    utf16_case{"TwoByteLetters", u"M\u00e4rz \u00fc", "M\xc3\xa4rz \xc3\xbc"},
    utf16_case{"ThreeByteLetters", u"\u03a9\u6587", "\xce\xa9\xe6\x96\x87"},
    utf16_case{"SurrogatePair", u"\U0001F600.raw", "\xf0\x9f\x98\x80.raw"},
    // A Windows name may hold a lone surrogate; it must come back as it was.
    utf16_case{"LoneHighSurrogate", std::u16string(1, char16_t(0xD800)) + u"x",
               "\xed\xa0\x80x"},
    utf16_case{"LoneLowSurrogate", std::u16string(1, char16_t(0xDC01)), "\xed\xb0\x81"}};
const bool round_trip_registered = testing::register_rows("Names/RoundTrip", "BothWays", names, both_ways);

TEST(Utf16FromUtf8, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    EXPECT_EQ(utf16_from_utf8("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf16_from_utf8("\xc0\xaf"), u"\uFFFD\uFFFD");   // overlong '/'
    EXPECT_EQ(utf16_from_utf8("\xe6\x96"), u"\uFFFD\uFFFD");   // cut short
    EXPECT_EQ(utf16_from_utf8("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
}

}  // namespace
}  // namespace qvswrap
