// Which directories beside a build's final directory are the cache's: another
// build's final directory has the same name with another identity, partial
// and aside directories add a suffix with the process id and a tag. Nothing
// else may be taken for one (the sweep removes what is).
#include "cache/cache_names.h"

#include "base/bounded_text.h"
#include "base/build_settings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The test build's identity, and another of the same length.
const std::wstring own_id = onefile_payload_id;
const std::wstring other_id = L"fedcba9876543210fedcba9876543210";

struct NameCase {
    std::wstring name;
    BesideKind kind;
    uint32_t process_id;
    size_t base_length;
};

void PrintTo(const NameCase& test, std::ostream* out) {
    for (wchar_t unit : test.name)
        *out << static_cast<char>(unit < 128 ? unit : '?');
}

class BesideNames : public testing::TestWithParam<NameCase> {
  protected:
    void SetUp() override {
        copy_text(final_directory_path, cache_path_capacity,
                  (L"C:\\cache\\App\\v-" + own_id + L".d").c_str());
    }
};

TEST_P(BesideNames, AreToldByTheFinalNameWithAnyIdentity) {
    const NameCase& test = GetParam();
    BesideName name = classify_beside_name(test.name.c_str());
    EXPECT_EQ(name.kind, test.kind);
    if (test.kind == BesideKind::partial || test.kind == BesideKind::aside) {
        EXPECT_EQ(name.process_id, test.process_id);
    }
    if (test.kind != BesideKind::unrelated) {
        EXPECT_EQ(name.base_length, test.base_length);
    }
}

const size_t base = 2 + 32 + 2; // "v-", the identity, ".d"

INSTANTIATE_TEST_SUITE_P(
    Cases, BesideNames,
    testing::Values(
        NameCase{L"v-" + other_id + L".d", BesideKind::other_build, 0, base},
        // The own final directory is no other build's.
        NameCase{L"v-" + own_id + L".d", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + own_id + L".d.partial-1234-IQHFT9HQGrI", BesideKind::partial, 1234, base},
        NameCase{L"v-" + other_id + L".d.partial-7-IQHFT9HQGrI", BesideKind::partial, 7, base},
        NameCase{L"v-" + other_id + L".d.remove-4294967295-abc_DEF-012", BesideKind::aside,
                 4294967295u, base},
        // Identities of other lengths, in capitals or with other letters.
        NameCase{L"v-" + other_id.substr(1) + L".d", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + other_id + L"0.d", BesideKind::unrelated, 0, 0},
        NameCase{L"v-FEDCBA9876543210FEDCBA9876543210.d", BesideKind::unrelated, 0, 0},
        NameCase{L"v-ghijkl9876543210fedcba9876543210.d", BesideKind::unrelated, 0, 0},
        // Another text around the identity.
        NameCase{L"w-" + other_id + L".d", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + other_id + L".e", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + other_id + L".dx", BesideKind::unrelated, 0, 0},
        // Tails that a run does not write.
        NameCase{L"v-" + own_id + L".d.partial-", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + own_id + L".d.partial-12-short", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + own_id + L".d.partial-12-IQHFT9HQGrIx", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + own_id + L".d.partial--IQHFT9HQGrI", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + own_id + L".d.partial-4294967296-IQHFT9HQGrI", BesideKind::unrelated, 0,
                 0},
        NameCase{L"v-" + own_id + L".d.partial-12-IQHFT9HQG.I", BesideKind::unrelated, 0, 0},
        NameCase{L"v-" + own_id + L".d.other-12-IQHFT9HQGrI", BesideKind::unrelated, 0, 0},
        NameCase{L"unrelated", BesideKind::unrelated, 0, 0}));

TEST(RunPath, AppendsTheProcessIdAndAFreshTag) {
    copy_text(final_directory_path, cache_path_capacity, (L"C:\\cache\\App\\" + own_id).c_str());
    wchar_t first[cache_path_capacity], second[cache_path_capacity];
    make_run_path(first, final_directory_path, wcslen(final_directory_path), L".partial-");
    make_run_path(second, final_directory_path, wcslen(final_directory_path), L".partial-");
    std::wstring start =
        L"C:\\cache\\App\\" + own_id + L".partial-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    EXPECT_EQ(std::wstring(first).substr(0, start.size()), start);
    EXPECT_EQ(wcslen(first), start.size() + 11);
    EXPECT_STRNE(first, second);
    // What a run writes, the sweep recognises as its own.
    BesideName name = classify_beside_name(wcsrchr(first, L'\\') + 1);
    EXPECT_EQ(name.kind, BesideKind::partial);
    EXPECT_EQ(name.process_id, GetCurrentProcessId());
}

} // namespace
