// The pack-time checks of build settings: which versions parse to which
// numbers, and which target directory templates the launcher can use. The
// refusals' messages are golden cases of the command line
// (pack_settings_cli_test.cpp).
#include "packer/pack_error.h"
#include "packer/settings_checks.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    const char* text;
    bool valid;
    std::array<uint16_t, 4> parts;
};

const VersionCase version_cases[] = {
    {"0.0.0.0", true, {0, 0, 0, 0}},
    {"2.1.0.7", true, {2, 1, 0, 7}},
    {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
    {"007.0010.1.2", true, {7, 10, 1, 2}},
    {"1.2.3.65536", false, {}},
    {"99999999999.1.1.1", false, {}},
    {"1.2.3", false, {}},
    {"1.2.3.4.5", false, {}},
    {"1.2.3.4.", false, {}},
    {".1.2.3.4", false, {}},
    {"1..2.3", false, {}},
    {"", false, {}},
    {"1.2.3.x", false, {}},
    {"-1.2.3.4", false, {}},
    {"+1.2.3.4", false, {}},
    {" 1.2.3.4", false, {}},
    {"1.2.3.4 ", false, {}},
    {"1,2,3,4", false, {}},
    // A digit of another script is no ASCII digit.
    {"1.2.3.\xD9\xA4", false, {}},
};

TEST(DottedVersion, ParsesFourNumbersAndNothingElse) {
    for (const VersionCase& test : version_cases) {
        std::array<uint16_t, 4> parts{};
        EXPECT_EQ(parse_dotted_version(test.text, parts), test.valid) << "'" << test.text << "'";
        if (test.valid) {
            EXPECT_EQ(parts, test.parts) << test.text;
        }
    }
}

TEST(TargetTemplate, AcceptsWhatTheLauncherExpandsToAFreshDirectory) {
    const char* const accepted[] = {
        "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}",
        // Names match ignoring ASCII case, as in the launcher.
        "{temp}\\x_{pid}",
        "{Temp}\\{Random}",
        "{CACHE_DIR}/app_{time}",
        "{HOME}\\{COMPANY}\\{PRODUCT}_{VERSION}_{FILE_VERSION}_{PRODUCT_VERSION}_{TIME_US}",
        "{PROGRAM_DIR}\\{PROGRAM_BASE}.{PID}",
        "{PROGRAM}.d\\{RANDOM}",
        "C:\\fixed\\run{TIME}",
        "relative_{RANDOM}",
    };
    for (const char* text : accepted) {
        EXPECT_NO_THROW(check_target_template(text)) << text;
    }
}

// In cache mode one directory serves every run of a build and no other
// build: the identity in the last component, nothing that changes per run.
TEST(TargetTemplate, InCacheModeNamesOneDirectoryPerBuild) {
    for (const char* text : {"{CACHE_DIR}\\onefile\\{PRODUCT}\\{PAYLOAD_ID}",
                             "{TEMP}\\c\\{PRODUCT}-{payload_id}.d", "{HOME}/{Payload_Id}"}) {
        EXPECT_NO_THROW(check_target_template(text, true)) << text;
        EXPECT_THROW(check_target_template(text), PackError) << text;
    }
    for (const char* text :
         {"{TEMP}\\{PAYLOAD_ID}\\x", "{TEMP}\\{PID}\\{PAYLOAD_ID}", "{TEMP}\\{PAYLOAD_ID}_{RANDOM}",
          "{TEMP}\\{TIME}\\app", "{TEMP}\\{PAYLOAD_ID}\\..", "{CACHE_DIR}"}) {
        EXPECT_THROW(check_target_template(text, true), PackError) << text;
    }
    // In per-run mode the identity is a variable like the others.
    EXPECT_NO_THROW(check_target_template("{TEMP}\\{PAYLOAD_ID}_{PID}"));
}

TEST(TargetTemplate, RefusesNamesThatOnlyDifferOutsideAscii) {
    // U+0131 (dotless i) folds to I only outside ASCII case rules.
    EXPECT_THROW(check_target_template("{TEMP}\\{T\xC4\xB1ME}"), PackError);
    // A name longer than any variable.
    EXPECT_THROW(check_target_template("{TEMP}\\{" + std::string(2000, 'A') + "}{PID}"), PackError);
}

} // namespace
