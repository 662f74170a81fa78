// The record of a cache directory: what a cold start writes is what a warm
// start reads back, and a record that is damaged, of another build or names
// a path out of the directory is refused.
#include "cache/cache_record.h"

#include "base/bounded_text.h"
#include "base/run_state.h"
#include "format/cache_layout.h"
#include "format/little_endian.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::wstring, uint64_t>>;

// Writes a record of `entries` into a scratch directory and reads its bytes.
std::string written_record(const Entries& entries) {
    std::wstring directory = make_scratch_directory(L"record");
    // The record is gathered in state shared by these calls: begin starts it, and each add takes
    // its name from `entry_name`, which must therefore be set before the call.
    begin_cache_record();
    for (const auto& [name, size] : entries) {
        copy_text(entry_name, entry_name_capacity, name.c_str());
        add_cache_record_entry(size);
    }
    write_cache_record(directory.c_str());
    std::string bytes;
    EXPECT_TRUE(read_file(directory + L"\\" ONEFILE_CACHE_RECORD_NAME, bytes));
    remove_tree(directory);
    return bytes;
}

// Copies the entries out of the view, so that they outlive its release, and reports through `ok`
// whether the record was accepted.
Entries parsed(const std::string& bytes, bool* ok) {
    RecordView view;
    *ok = parse_cache_record(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             &view);
    Entries entries;
    // Runs after a refusal too, so a refused record must leave the count at 0.
    for (uint64_t i = 0; i < view.count; ++i) {
        // Emptied for each entry, because the name is appended to what the buffer already holds.
        wchar_t name[entry_name_capacity] = L"";
        append_record_entry_name(name, entry_name_capacity, view.entries[i]);
        entries.emplace_back(name, view.entries[i].size);
    }
    release_cache_record(&view);
    return entries;
}

// Covers a file in a subdirectory, an empty one, a name outside ASCII and a size that needs more
// than 32 bits. The damages below rely on there being four entries.
const Entries sample = {{L"app.dll", 1024},
                        {L"data\\empty.bin", 0},
                        {L"caf\u00e9\\\u65e5.txt", 5},
                        {L"big.bin", uint64_t{1} << 40}};

TEST(CacheRecord, ReadsBackWhatWasWritten) {
    std::string bytes = written_record(sample);
    // Seven letters and the layout number 1, the byte at index 7 that OtherLayout changes.
    EXPECT_EQ(bytes.substr(0, 8), std::string("OFCACHE\x01"));
    bool ok = false;
    EXPECT_EQ(parsed(bytes, &ok), sample);
    EXPECT_TRUE(ok);
}

// The identity's first unit follows the signature and its length.
constexpr size_t identity_at = 12;
// The entry count follows the identity of 32 units.
constexpr size_t count_at = identity_at + 64;

// The function gets its own copy of the bytes, so no damage carries over into another case.
struct Damage {
    const char* label;
    std::string (*change)(std::string);
};

// GoogleTest finds this by its name and prints the label in place of the struct's raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.label;
}

// Replaces one byte by one, so the record keeps its length and only the value can be the reason
// for a refusal.
std::string set_byte(std::string bytes, size_t at, char value) {
    return bytes.replace(at, 1, 1, value);
}

// Numbers are little-endian. The identity's length at byte 8 goes from 32 to 31, and the count at
// byte 76 from 4 to 5. Setting byte 83, the count's highest, gives 0x7F00000000000004, far more
// entries than the bytes can hold. The first name's length follows at 84 and 85.
const Damage damages[] = {
    {"CutShort", [](std::string b) { return b.substr(0, b.size() - 1); }},
    {"TrailingByte", [](std::string b) { return b + '\0'; }},
    {"HeaderOnly", [](std::string b) { return b.substr(0, count_at); }},
    {"OtherSignature", [](std::string b) { return set_byte(b, 0, 'X'); }},
    {"OtherLayout", [](std::string b) { return set_byte(b, 7, 2); }},
    {"OtherIdentity", [](std::string b) { return set_byte(b, identity_at + 62, 'e'); }},
    {"IdentityOfAnotherLength", [](std::string b) { return set_byte(b, 8, 31); }},
    {"CountAboveTheEntries", [](std::string b) { return set_byte(b, count_at, 5); }},
    {"CountOfAllBits", [](std::string b) { return set_byte(b, count_at + 7, '\x7f'); }},
    {"EmptyName",
     [](std::string b) {
         // The first entry's name length, made 0.
         return set_byte(set_byte(b, count_at + 8, 0), count_at + 9, 0);
     }},
};

class DamagedRecord : public testing::TestWithParam<Damage> {};

// The undamaged bytes are accepted in the test above, so each refusal comes from the one change.
TEST_P(DamagedRecord, IsRefused) {
    bool ok = true;
    Entries entries = parsed(GetParam().change(written_record(sample)), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(entries.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecord, testing::ValuesIn(damages));

TEST(CacheRecord, RefusesNamesThatLeaveTheDirectoryAndNoEntries) {
    // Each name stands beside a valid entry, so it alone can cause the refusal. The writer takes
    // these names as they are; the check happens on reading.
    for (const wchar_t* name :
         {L"..\\evil.dll", L"a\\..\\b", L"\\abs.dll", L"C:x.dll", L"a\\\\b"}) {
        bool ok = true;
        parsed(written_record({{L"app.dll", 1}, {name, 1}}), &ok);
        EXPECT_FALSE(ok) << narrow(name);
    }
    bool ok = true;
    parsed(written_record({}), &ok);
    EXPECT_FALSE(ok);
}

// A record already there is somebody else's: it is never overwritten.
ONEFILE_SCENARIO(record_written_twice) {
    std::wstring directory = environment_text(L"RECORD_DIRECTORY");
    // The second round should end the process inside write_cache_record, so the return below is
    // reached only if the record was overwritten.
    for (int time = 0; time < 2; ++time) {
        begin_cache_record();
        copy_text(entry_name, entry_name_capacity, L"app.dll");
        add_cache_record_entry(1);
        write_cache_record(directory.c_str());
    }
    return 0;
}

// Runs in a child, since the failed open ends the process. Exit code 2 and the message tell this
// stop from an abnormal one.
TEST(CacheRecord, AnExistingRecordStopsTheRunWithItsOpenError) {
    std::wstring directory = make_scratch_directory(L"record_twice");
    ProcessOptions options;
    options.environment = {L"RECORD_DIRECTORY=" + directory};
    ProcessResult result = run_scenario("record_written_twice", options);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, failed to open '" + narrow(directory) +
                              "\\" ONEFILE_CACHE_RECORD_NAME "' for writing.\r\n");
    remove_tree(directory);
}

} // namespace
