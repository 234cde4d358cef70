/*
 * Checks the handling of frame name patterns, printf-like strings with at most one integer
 * conversion, by running tables of cases through four functions. One function accepts or refuses a
 * pattern, one turns a pattern and a number into a name, one reads a number from text, and one
 * goes back from a name to its number. Matching is tested as the inverse of formatting, so several
 * patterns and names appear in both tables. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "driver/names.h"

TEST(CheckNamePattern, AcceptsPlainTextPercentAndOneIntegerConversion)
{
    // "%%" stands for a literal percent sign, so "%%d" holds no conversion at all, and a pattern
    // without one, even the empty string, is accepted.
    const char *usable[] = {
        "cfa_%03d.pgm", "%d", "%i", "%+d", "%-5d", "% d", "%.3d", "%-+ 08.3i", "100%%_%d.ppm",
        "%%d", "plain.pgm", "", "%%", "a%%%%b%d",
    };
    for (const char *pattern : usable) {
        const char *why = nullptr;
        EXPECT_EQ(check_name_pattern(pattern, &why), 0) << "\"" << pattern << "\"";
    }
}

TEST(CheckNamePattern, RefusesEverythingElse)
{
    // The number is passed as one int, so other types, length modifiers, a "*" that would take a
    // further argument and a second conversion are all refused. Percent signs pair up from the
    // left: "cfa_%%%" is one literal percent and an unfinished conversion.
    const char *refused[] = {
        "%s", "%n", "%x", "%u", "%c", "%ld", "%lld", "%hd", "%zd", "%*d", "%.*d", "%#d", "%'d", "%1$d",
        "%d%d", "%d_%i", "%d%%%d", "cfa_%",  "cfa_%%%", "%5", "%-", "%.3", "%D",
    };
    for (const char *pattern : refused) {
        const char *why = nullptr;
        EXPECT_EQ(check_name_pattern(pattern, &why), 1) << "\"" << pattern << "\"";
        // A refusal must also come with a reason that is not empty.
        EXPECT_TRUE(why != nullptr && why[0] != '\0') << "\"" << pattern << "\"";
    }
}

TEST(FormatFrameName, FormatsLikePrintf)
{
    struct Case { const char *pattern; int number; const char *want; };
    // A width counts the sign but a precision counts digits only: -7 gives "-07" with %03d and
    // "-007" with %.3d. A width is a minimum, so 1234 is not cut by %03d.
    const Case cases[] = {
        {"cfa_%03d.pgm", 7, "cfa_007.pgm"},
        {"cfa_%03d.pgm", 1234, "cfa_1234.pgm"},
        {"cfa_%03d.pgm", -7, "cfa_-07.pgm"},
        {"%d", -3, "-3"},
        {"%d", 0, "0"},
        {"%i", 42, "42"},
        {"%+d", 5, "+5"},
        {"%+d", -5, "-5"},
        {"[%-5d]", 12, "[12   ]"},
        {"[%-05d]", 12, "[12   ]"},  // '-' overrides '0'
        {"[% d]", 7, "[ 7]"},
        {"[%+ d]", 7, "[+7]"},      // '+' overrides ' '
        {"%.3d", 7, "007"},
        {"%.3d", -7, "-007"},
        {"%05d", -42, "-0042"},
        {"%08.3d", 5, "     005"},  // a precision turns '0' off
        {"f%.0d.pgm", 0, "f.pgm"},   // precision 0 prints no digit for 0
        {"100%%_%d", 1, "100%_1"},
        {"%%d", 9, "%d"},
        {"plain.pgm", 9, "plain.pgm"},
        {"%d", INT_MIN, "-2147483648"},
        {"%d", INT_MAX, "2147483647"},
    };
    for (const Case &c : cases) {
        char name[NAME_BUFFER_SIZE];
        int length = format_frame_name(name, c.pattern, c.number);
        EXPECT_STREQ(name, c.want) << "\"" << c.pattern << "\" with " << c.number;
        // The returned length leaves out the terminating null.
        EXPECT_EQ(length, (int)std::strlen(c.want)) << "\"" << c.pattern << "\" with " << c.number;
    }
}

TEST(FormatFrameName, NamesUpTo199CharactersFitAndLongerOnesAreRefused)
{
    // Leaves room for two characters up to the limit of 199: 99 and -9 fit, while 100 and -10 make
    // 200 and are refused with -1. The sign counts like a digit.
    const std::string x197(197, 'x');
    struct Case { std::string pattern; int number; int want_length; };
    // The limit applies to the formatted name, with padding and the percent sign from "%%"
    // counted. Huge widths and precisions must give -1 too, not wrap round to a small number.
    const Case cases[] = {
        {std::string(199, 'a'), 1, 199},
        {std::string(200, 'a'), 1, -1},
        {x197 + "%d", 99, 199},
        {x197 + "%d", 100, -1},
        {x197 + "%d", -9, 199},
        {x197 + "%d", -10, -1},
        {"%0199d", 1, 199},
        {"%0200d", 1, -1},
        {"%.199d", 1, 199},
        {"%.200d", 1, -1},
        {"%99999999999999999999d", 1, -1},  // a width that would overflow an int
        {"%.99999999999999999999d", 1, -1},
        {std::string(199, 'a') + "%%", 1, -1},
    };
    for (const Case &c : cases) {
        // Guard bytes after the name buffer: nothing is written past it.
        char buffer[NAME_BUFFER_SIZE + 16];
        std::memset(buffer, '~', sizeof buffer);
        int length = format_frame_name(buffer, c.pattern.c_str(), c.number);
        EXPECT_EQ(length, c.want_length) << "\"" << c.pattern << "\" with " << c.number;
        if (length >= 0) {
            // Also shows that an accepted name is terminated at the reported length.
            EXPECT_EQ(std::strlen(buffer), (size_t)length) << "\"" << c.pattern << "\"";
        }
        // Checked for refused names as well, since formatting may stop partway.
        for (size_t i = NAME_BUFFER_SIZE; i < sizeof buffer; i++)
            ASSERT_EQ(buffer[i], '~') << "\"" << c.pattern << "\" wrote past the buffer";
    }
}

TEST(ParseFrameNumber, ReadsLikeAtoiAndRefusesWhatIsNotAnInt)
{
    struct Case { const char *text; int result; int number; };
    // Text without a leading number is not an error: it gives 0, and trailing text is ignored.
    // Only a value outside int gives result 1, even with text after it; leading zeros do not count
    // towards overflow.
    const Case cases[] = {
        {"1", 0, 1},
        {" +1xyz", 0, 1},
        {"\t\n 12", 0, 12},
        {"4abc", 0, 4},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"+-1", 0, 0},
        {"- 1", 0, 0},
        {"-3", 0, -3},
        {"-0", 0, 0},
        {"007", 0, 7},
        {"2147483647", 0, INT_MAX},
        {"-2147483648", 0, INT_MIN},
        {"00000000002147483647", 0, INT_MAX},
        {"2147483648", 1, 0},
        {"-2147483649", 1, 0},
        {"99999999999999999999", 1, 0},
        {"-99999999999999999999", 1, 0},
        {"2147483648abc", 1, 0},
    };
    for (const Case &c : cases) {
        // No case expects 12345, so a result that was not stored shows up, as does a number
        // changed on refusal.
        int number = 12345;
        EXPECT_EQ(parse_frame_number(c.text, &number), c.result) << "\"" << c.text << "\"";
        if (c.result == 0) {
            EXPECT_EQ(number, c.number) << "\"" << c.text << "\"";
        } else {
            EXPECT_EQ(number, 12345) << "\"" << c.text << "\" changed the number";
        }
    }
}

TEST(MatchFrameName, FindsTheNumberThatMakesTheName)
{
    struct Case { const char *pattern; const char *name; int result; int number; };
    // A name matches only if formatting the number gives exactly that name: "cfa_7.pgm" fails
    // because 7 is written as 007. Result 1 means a number was found, 2 that a pattern without a
    // conversion equals the name, and 0 no match. For "f%.0d.pgm" the number is 0 although the
    // name has no digit.
    const Case cases[] = {
        {"cfa_%03d.pgm", "cfa_007.pgm", 1, 7},
        {"cfa_%03d.pgm", "cfa_1234.pgm", 1, 1234},
        {"cfa_%03d.pgm", "cfa_-07.pgm", 1, -7},
        {"cfa_%03d.pgm", "cfa_7.pgm", 0, 0},     // too few digits for this pattern
        {"cfa_%03d.pgm", "cfa_0007.pgm", 0, 0},  // one zero too many
        {"cfa_%03d.pgm", "cfa_007.ppm", 0, 0},
        {"t/1%d.pgm", "t/11.pgm", 1, 1},
        {"[%-5d]", "[12   ]", 1, 12},
        {"[%-5d]", "[12]", 0, 0},
        {"[% d]", "[ 7]", 1, 7},
        {"%+d", "+5", 1, 5},
        {"%+d", "5", 0, 0},
        {"f%.0d.pgm", "f.pgm", 1, 0},
        {"100%%_%d", "100%_1", 1, 1},
        {"%d", "-2147483648", 1, INT_MIN},
        {"%d", "2147483648", 0, 0},
        {"%d", "99999999999999999999", 0, 0},
        {"%d", "", 0, 0},
        {"%d", "x", 0, 0},
        {"%d%%", "5", 0, 0},  // shorter than the text around the conversion
        {"cfa_010.pgm", "cfa_010.pgm", 2, 0},
        {"cfa_010.pgm", "cfa_011.pgm", 0, 0},
        {"%%d", "%d", 2, 0},
    };
    for (const Case &c : cases) {
        int number = 12345;
        EXPECT_EQ(match_frame_name(c.pattern, c.name, &number), c.result) << "\"" << c.pattern << "\", \"" << c.name << "\"";
        // The number has a meaning only with result 1; the zeros in the other rows are not
        // compared.
        if (c.result == 1) {
            EXPECT_EQ(number, c.number) << "\"" << c.pattern << "\", \"" << c.name << "\"";
        }
    }
}
