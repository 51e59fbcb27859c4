/*
 * Checks that version texts turn into one 64-bit number and back. The parsing tests feed
 * parse_version accepted and refused texts and compare with numbers built by pack or with the
 * message of the exception. The others check that the numbers sort as versions do and that
 * format_version writes them out in full.
 */
#include "config/version_number.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orn::Updater {
namespace {

// Puts each component in 16 bits of its own, the first one highest: pack(1, 2, 0, 0) is
// 0x0001000200000000. Arguments must stay within 65535, or their bits would run into the
// neighbour's.
constexpr uint64_t pack(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    return a << 48 | b << 32 | c << 16 | d;
}

TEST(ParseVersion, AcceptedTexts) {
    struct Case {
        const char* text;
        uint64_t expected;
    };
    const Case cases[] = {
        {"1.2", pack(1, 2, 0, 0)},
        {"7", pack(7, 0, 0, 0)},
        {"2.3.6.470", pack(2, 3, 6, 470)},
        {"1.2.3.4.5", pack(1, 2, 3, 4)},
        {"1.2.3.4.x!", pack(1, 2, 3, 4)},  // after the fourth dot nothing counts
        {"1.2.3.4.", pack(1, 2, 3, 4)},
        {"1.70000.3", pack(1, 0, 0, 0)},  // out-of-range component ends the reading
        {"1.2.65536", pack(1, 2, 0, 0)},
        {"1.99999999999999999999999.3", pack(1, 0, 0, 0)},
        {"-1.2", 0},
        {"3.-4.5", pack(3, 0, 0, 0)},
        {"1. 2", pack(1, 2, 0, 0)},  // white space before a component
        {" +1.\t+2", pack(1, 2, 0, 0)},
        {"01.002", pack(1, 2, 0, 0)},
        {"65535.65535.65535.65535", ~uint64_t{0}},
        {"0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
    }
}

TEST(ParseVersion, RejectedTextsNameThemselves) {
    for (const char* text :
         {"", "1..2", "1.", "v1.2", "1.2.3.4x", "1.2 ", "1,2", "1.-", " ", "1.2.3x.4"}) {
        SCOPED_TRACE(text);
        // Caught by hand rather than with EXPECT_THROW because the message has to be compared too.
        try {
            parse_version(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string(text) + " is not a valid version number");
        }
    }
}

TEST(ParseVersion, OrdersLikeTheComponents) {
    // Compared as text, "470" would sort before "99".
    EXPECT_GT(parse_version("2.3.6.470"), parse_version("2.3.6.99"));
    // These two are neighbours: 0x0002000000000000 and 0x0001FFFFFFFFFFFF.
    EXPECT_GT(parse_version("2.0"), parse_version("1.65535.65535.65535"));
    EXPECT_LT(parse_version("1.2"), parse_version("1.2.0.1"));
    EXPECT_EQ(parse_version("1.2"), parse_version("1.2.0.0"));
}

TEST(FormatVersion, AlwaysFourComponents) {
    EXPECT_EQ(format_version(0), "0.0.0.0");
    EXPECT_EQ(format_version(pack(1, 2, 0, 0)), "1.2.0.0");
    EXPECT_EQ(format_version(pack(10, 0, 300, 7)), "10.0.300.7");
    EXPECT_EQ(format_version(~uint64_t{0}), "65535.65535.65535.65535");
    for (const char* text : {"1.2.3.4", "0.0.0.1", "65535.0.65535.0"}) {
        EXPECT_EQ(format_version(parse_version(text)), text);
    }
}

}  // namespace
}  // namespace orn::Updater
