/*
 * Checks two ways of reading hex text. The lenient one takes digits up to the first other
 * character and is paired with a range check for one byte; the strict one refuses a text that is
 * not a whole number within a given limit.
 */
#include "tools/diag/core/hex_parse.h"

#include <gtest/gtest.h>

namespace pelmot {
namespace {

struct HexCase {
    const char* text;
    // The lenient result, given even for texts that the range check refuses.
    std::uint32_t value;
    bool inRange;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\"";
}

class HexParseTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexParseTest, ParsesAndChecksRange) {
    const HexCase& c = GetParam();
    EXPECT_EQ(ParseHex(c.text), c.value) << c.text;
    // A message comes back only on refusal, so an empty result means the value fits in a byte.
    const auto message = RangeCheck(c.text);
    EXPECT_EQ(!message.has_value(), c.inRange) << c.text;
    if (message) {
        EXPECT_STREQ(*message, "Enter an integer 00 to ff!\n");
    }
}

// A text without a leading digit counts as 0 and is in range, as " 5" and "G2" show.
INSTANTIATE_TEST_SUITE_P(
    BoxTexts, HexParseTest,
    ::testing::Values(HexCase{"1FF", 0x1FF, false}, HexCase{"0x1f", 0x1F, true},
                      HexCase{"0X1F", 0x1F, true}, HexCase{"2G", 0x2, true}, HexCase{"", 0, true},
                      HexCase{"G2", 0, true}, HexCase{"0x", 0, true}, HexCase{"ff", 0xFF, true},
                      HexCase{"100", 0x100, false}, HexCase{"0x0208", 0x208, false},
                      HexCase{" 5", 0, true}, HexCase{"00000000ff", 0xFF, true},
                      // 32-bit wrap: nine digits drop the first one.
                      HexCase{"1000000ff", 0xFF, true}, HexCase{"FFFFFFFF", 0xFFFFFFFF, false}));

// The limit itself is accepted: ffff passes with 0xFFFF and 10000 does not.
TEST(HexParseStrict, AcceptsOnlyWholeHexNumbersUpToTheLimit) {
    EXPECT_EQ(ParseHexStrict("0x0208", 0xFFFF), 0x0208u);
    EXPECT_EQ(ParseHexStrict("ffff", 0xFFFF), 0xFFFFu);
    EXPECT_EQ(ParseHexStrict("0B", 0xFF), 0x0Bu);
    EXPECT_FALSE(ParseHexStrict("10000", 0xFFFF));
    EXPECT_FALSE(ParseHexStrict("2G", 0xFF));
    EXPECT_FALSE(ParseHexStrict("", 0xFF));
    EXPECT_FALSE(ParseHexStrict("0x", 0xFF));
    EXPECT_FALSE(ParseHexStrict("-1", 0xFF));
    // Nineteen digits exceed 64 bits, and the strict parser refuses them instead of wrapping.
    EXPECT_FALSE(ParseHexStrict("123456789abcdef0123", 0xFFFF));
}

}  // namespace
}  // namespace pelmot
