// The Win32-free name rules, text conversion and payload tail that the packer
// shares with the other payload tools.
#include "format/entry_names.h"
#include "format/entry_stream.h"
#include "format/little_endian.h"
#include "format/unicode_text.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <wctype.h>

namespace {

struct NameCase {
    std::u16string name;
    EntryNameFault fault;
};

class EntryNameCheck : public ::testing::TestWithParam<NameCase> {};

// A name may have several faults and the check returns one, so the table also fixes their order:
// .. ends in a dot but counts as a dot component, while ... is a trailing dot.
TEST_P(EntryNameCheck, GivesTheFirstFault) {
    EXPECT_EQ(check_entry_name(GetParam().name), GetParam().fault);
}

using F = EntryNameFault;
// The limit of 1023 units covers the whole name: two parts of 511 and a backslash just pass. A
// device name is reserved in a first or later component, in either case and whatever follows its
// first dot, so nul.tar.gz fails, while COM0, COM10 and con_1.txt are ordinary names.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameCheck,
    ::testing::Values(
        NameCase{u"app.dll", F::none}, NameCase{u"data\\greeting.txt", F::none},
        NameCase{u".hidden\\a..b", F::none},
        NameCase{u"gr\u00fc\u00dfe\\\u03a9 \U0001D11E.txt", F::none},
        NameCase{u"del\u007f", F::none}, NameCase{std::u16string(1023, u'a'), F::none},
        NameCase{std::u16string(511, u'a') + u"\\" + std::u16string(511, u'b'), F::none},
        NameCase{u"", F::empty}, NameCase{std::u16string(1024, u'a'), F::too_long},
        NameCase{u"\\a", F::empty_component}, NameCase{u"a\\", F::empty_component},
        NameCase{u"a\\\\b", F::empty_component}, NameCase{u".", F::dot_component},
        NameCase{u"..", F::dot_component}, NameCase{u"a\\..\\b", F::dot_component},
        NameCase{u"a\\.", F::dot_component}, NameCase{u"...", F::trailing_space_or_dot},
        NameCase{u"a<b", F::forbidden_character}, NameCase{u"a>b", F::forbidden_character},
        NameCase{u"c:b", F::forbidden_character}, NameCase{u"a\"b", F::forbidden_character},
        NameCase{u"a/b", F::forbidden_character}, NameCase{u"a|b", F::forbidden_character},
        NameCase{u"a?", F::forbidden_character}, NameCase{u"*.txt", F::forbidden_character},
        NameCase{u"tab\tx", F::forbidden_character}, NameCase{u"x\u0001", F::forbidden_character},
        NameCase{u"dir\\x\u001f", F::forbidden_character},
        NameCase{u"CON", F::reserved_device_name}, NameCase{u"con", F::reserved_device_name},
        NameCase{u"Prn.txt", F::reserved_device_name},
        NameCase{u"nul.tar.gz", F::reserved_device_name},
        NameCase{u"aux\\file.txt", F::reserved_device_name},
        NameCase{u"sub\\COM1", F::reserved_device_name},
        NameCase{u"com9.log", F::reserved_device_name}, NameCase{u"LPT1", F::reserved_device_name},
        NameCase{u"lpt9.x", F::reserved_device_name}, NameCase{u"COM0", F::none},
        NameCase{u"COM10", F::none}, NameCase{u"LPT", F::none}, NameCase{u"CONSOLE", F::none},
        NameCase{u"xcon", F::none}, NameCase{u"con_1.txt", F::none},
        NameCase{u"a ", F::trailing_space_or_dot}, NameCase{u"a.", F::trailing_space_or_dot},
        NameCase{u"dir \\x", F::trailing_space_or_dot},
        NameCase{u"x\\dir.\\y", F::trailing_space_or_dot}));

TEST(EntryNameFaults, EachHasADescription) {
    EXPECT_STREQ(describe_entry_name_fault(F::none), "");
    // The list is written out by hand, so a fault added to the enum is checked only once it is
    // added here too.
    for (F fault : {F::empty, F::too_long, F::empty_component, F::dot_component,
                    F::forbidden_character, F::reserved_device_name, F::trailing_space_or_dot})
        EXPECT_STRNE(describe_entry_name_fault(fault), "");
}

struct Utf8Case {
    std::string utf8;
    bool valid;
    // Compared only when valid is true; for a refused sequence the test says nothing about what
    // the output holds.
    std::u16string utf16;
};

class Utf8Conversion : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Conversion, IsExactOrRefused) {
    std::u16string converted;
    ASSERT_EQ(utf8_to_utf16(GetParam().utf8, converted), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(converted, GetParam().utf16);
    }
}

// Refused are stray and missing continuation bytes, overlong forms, surrogates and values past
// U+10FFFF. C0 AF, E0 80 AF and F0 80 80 AF are overlong spellings of the slash U+002F, and F4 90
// 80 80 would be U+110000. Cases are named by index because such byte strings cannot serve as test
// names.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Conversion,
    ::testing::Values(
        Utf8Case{"", true, u""}, Utf8Case{"plain ASCII~", true, u"plain ASCII~"},
        Utf8Case{"gr\xC3\xBC\xC3\x9F", true, u"gr\u00fc\u00df"},
        Utf8Case{"\xE2\x82\xAC", true, u"\u20ac"}, Utf8Case{"\xEF\xBF\xBF", true, u"\uffff"},
        Utf8Case{"\xF0\x9D\x84\x9E", true, u"\U0001D11E"},
        Utf8Case{"\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"}, Utf8Case{"\x80", false, u""},
        Utf8Case{"\xC3", false, u""}, Utf8Case{"a\xE2\x82", false, u""},
        Utf8Case{"\xE2\x28\xA1", false, u""}, Utf8Case{"\xC0\xAF", false, u""},
        Utf8Case{"\xC1\xBF", false, u""}, Utf8Case{"\xE0\x80\xAF", false, u""},
        Utf8Case{"\xF0\x80\x80\xAF", false, u""}, Utf8Case{"\xED\xA0\x80", false, u""},
        Utf8Case{"\xED\xBF\xBF", false, u""}, Utf8Case{"\xF4\x90\x80\x80", false, u""},
        Utf8Case{"\xF5\x80\x80\x80", false, u""}, Utf8Case{"\xFF", false, u""}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

TEST(Utf8SequenceLength, MeasuresTheFirstSequence) {
    EXPECT_EQ(utf8_sequence_length("\xC3\xBCx"), 2u);
    EXPECT_EQ(utf8_sequence_length("\xF0\x9D\x84\x9E"), 4u);
    // Zero means that the text does not start with a whole valid sequence: here a byte that can
    // start none, next a three-byte sequence with only two bytes present.
    EXPECT_EQ(utf8_sequence_length("\xFFx"), 0u);
    EXPECT_EQ(utf8_sequence_length("\xE2\x82"), 0u);
}

TEST(CaseFolding, NamesDifferingOnlyInCaseShareAKey) {
    // Some pairs defeat a fixed distance between the cases: U+0178 belongs to U+00FF, and in
    // extended Latin the capital is even at U+0100 but odd at U+0139. The final sigma U+03C2
    // shares its capital with U+03C3, so both must fold alike.
    const std::pair<std::u16string, std::u16string> same[] = {
        {u"Data\\README.TXT", u"data\\readme.txt"},
        {u"\u00c4RGER \u00de\u0178", u"\u00e4rger \u00fe\u00ff"},
        {u"\u0141\u00d3D\u0179 \u0100\u0139\u014a\u017d",
         u"\u0142\u00f3d\u017a \u0101\u013a\u014b\u017e"},
        {u"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3 \u038f",
         u"\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2 \u03ce"},
        {u"\u041f\u0420\u0418\u0412\u0415\u0422 \u0401\u0460\u04c1\u04d0",
         u"\u043f\u0440\u0438\u0432\u0435\u0442 \u0451\u0461\u04c2\u04d1"},
        {u"\u0531\u0532", u"\u0561\u0562"},
        {u"\uff21\uff3a", u"\uff41\uff5a"},
    };
    for (const auto& [upper, lower] : same)
        EXPECT_EQ(fold_entry_name(upper), fold_entry_name(lower));
    // The bracket and the brace lie 0x20 apart, as do U+00D7 and U+00F7, just like A and a, so a
    // fold that shifted whole ranges would merge them.
    const std::pair<std::u16string, std::u16string> different[] = {
        {u"a", u"b"}, {u"\u00df", u"ss"}, {u"[", u"{"}, {u"\u00d7", u"\u00f7"}, {u"a\\b", u"a_b"}};
    for (const auto& [first, second] : different)
        EXPECT_NE(fold_entry_name(first), fold_entry_name(second));
}

// The ranges that fold_name_unit claims, checked against the C library's
// simple uppercase mapping; outside them it must never disagree with it.
TEST(CaseFolding, AgreesWithTheCLibraryUppercaseMapping) {
    // A separate locale object leaves the locale of the process unchanged for other tests; it is
    // released at the end.
    locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!unicode)
        GTEST_SKIP() << "no C.UTF-8 locale to compare with";
    const std::pair<char16_t, char16_t> covered[] = {
        {0x0000, 0x017F}, {0x0386, 0x03CE}, {0x0400, 0x052F}, {0x0531, 0x0586}, {0xFF21, 0xFF5A}};
    for (const auto& [first, last] : covered) {
        for (char32_t unit = first; unit <= last; ++unit)
            EXPECT_EQ(static_cast<wint_t>(fold_name_unit(static_cast<char16_t>(unit))),
                      towupper_l(unit, unicode))
                << std::hex << "U+" << static_cast<unsigned>(unit);
    }
    // The counter has 32 bits because a char16_t would wrap from 0xFFFF to 0 and never end the
    // loop.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        char16_t folded = fold_name_unit(static_cast<char16_t>(unit));
        // Outside the covered ranges a unit may stay unfolded even where the library has a
        // capital, so only changed units are compared. Surrogate halves are not characters and are
        // left out.
        if (folded != unit && (unit < 0xD800 || unit > 0xDFFF)) {
            EXPECT_EQ(static_cast<wint_t>(folded), towupper_l(unit, unicode))
                << std::hex << "U+" << static_cast<unsigned>(unit);
        }
    }
    freelocale(unicode);
}

TEST(PayloadArrayTail, FillsToTheNextMultipleOfEightAndMarksItsOffset) {
    struct Case {
        uint64_t frame_size;
        size_t fill;
        uint64_t marker;
    };
    // Three bytes precede the frame in the array. A frame of 6 bytes ends at 9, so 7 fill bytes
    // lead to 16, where the marker starts and which it records; a frame of 5 ends at 8 and needs
    // no fill.
    const Case cases[] = {{0, 5, 8},   {5, 0, 8},   {6, 7, 16},
                          {12, 1, 16}, {13, 0, 16}, {30929336, 5, 30929344}};
    for (const Case& c : cases) {
        std::string tail = payload_array_tail(c.frame_size);
        // Fatal on failure, since the marker is read at c.fill and needs eight bytes there.
        ASSERT_EQ(tail.size(), c.fill + 8) << c.frame_size;
        EXPECT_EQ(tail.substr(0, c.fill), std::string(c.fill, '\0'));
        EXPECT_EQ(get_le64(tail, c.fill), c.marker) << c.frame_size;
    }
}

} // namespace
