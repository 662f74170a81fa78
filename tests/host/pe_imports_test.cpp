// The PE reader's import and delay-import tables over small fixtures: the
// names in table order, the old linkers' virtual addresses, the loader's end
// of a table, and every damaged table read up to its first fault.
#include "format/pe_image.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The image is a function, so each test builds its own bytes when it runs. The names are compared
// even when a fault is expected: they are what the reader must have delivered before it stopped.
struct TableCase {
    const char* label;
    std::function<std::string()> image;
    PeFault fault;
    std::vector<std::string> names; // "name" or "name (delayed)", as read before any fault
};

void PrintTo(const TableCase& table_case, std::ostream* out) {
    *out << table_case.label;
}

// Takes the image by value and returns it, so a change stays within one case and the fixture can
// be damaged inline.
std::string damaged(std::string image, std::function<void(std::string&)> change) {
    change(image);
    return image;
}

// The fixture's import descriptor `i`: its name field.
constexpr size_t import_name_field(size_t i) {
    // An import descriptor has 20 bytes with the name's RVA at offset 12, so descriptor 1 has its
    // name field at 0x400 + 20 + 12 = 0x420.
    return fixture_import_descriptors + 20 * i + 12;
}

const TableCase table_cases[] = {
    {"NoImportTables", [] { return make_fixture_dll(); }, PeFault::none, {}},
    {"ImportsThenDelayImports",
     [] {
         return make_importing_dll({"KERNEL32.dll", "libfoo.dll"}, {"late.dll"});
     },
     PeFault::none,
     {"KERNEL32.dll", "libfoo.dll", "late.dll (delayed)"}},
    {"DelayImportNamesAsVirtualAddresses",
     [] {
         FixtureDll fixture;
         fixture.machine = 0x014C;
         fixture.pe32_plus = false;
         fixture.image_base = 0x10000000;
         fixture.delay_imports = {"old.dll", "older.dll"};
         // The name fields now hold the image base plus the RVA, and the reader has to take
         // 0x10000000 off again to find the names.
         fixture.delay_names_are_rvas = false;
         return make_fixture_dll(fixture);
     },
     PeFault::none,
     {"old.dll (delayed)", "older.dll (delayed)"}},
    {"DelayImportNameBelowTheImageBase",
     [] {
         FixtureDll fixture;
         fixture.machine = 0x014C;
         fixture.pe32_plus = false;
         fixture.image_base = 0x10000000;
         fixture.delay_imports = {"old.dll"};
         fixture.delay_names_are_rvas = false;
         return damaged(make_fixture_dll(fixture), [](std::string& b) {
             // Offset 28 of a PE32 optional header is the image base. The names keep addresses
             // just above 0x10000000, so with a base of 0x20000000 they lie below the image and
             // give no RVA.
             put_u32(b, fixture_optional_header + 28, 0x20000000);
         });
     },
     PeFault::bad_import_directory,
     {}},
    // The loader stops at a descriptor without an import address table.
    {"StopsAtADescriptorWithoutAddressTable",
     [] {
         return damaged(make_importing_dll({"a.dll", "b.dll"}), [](std::string& b) {
             // 20 skips the first descriptor and 16 is the address table field of the second. Its
             // name b.dll is still intact, so only the zero here ends the table, and that is an
             // end without a fault.
             put_u32(b, fixture_import_descriptors + 20 + 16, 0);
         });
     },
     PeFault::none,
     {"a.dll"}},
    {"NameOutsideTheImage",
     [] {
         // No section covers RVA 0x9000: the last one starts at 0x2000. The first descriptor is
         // intact, so a.dll is still delivered.
         return damaged(make_importing_dll({"a.dll", "b.dll"}),
                        [](std::string& b) { put_u32(b, import_name_field(1), 0x9000); });
     },
     PeFault::bad_import_directory,
     {"a.dll"}},
    {"NameWithoutItsEnd",
     [] {
         return damaged(make_importing_dll({"a.dll"}), [](std::string& b) {
             // File offset 0x5FF is RVA 0x21FF, as .idata maps 0x400 to 0x2000. The name starts on
             // the last byte there is, and no zero follows it.
             b[0x5FF] = 'x';
             put_u32(b, import_name_field(0), 0x21FF);
         });
     },
     PeFault::bad_import_directory,
     {}},
    {"NameLongerThanAFileName",
     [] {
         // The two lengths pin the limit from both sides: 255 characters are read, 256 are a
         // fault.
         return make_importing_dll({std::string(255, 'a'), std::string(256, 'b')});
     },
     PeFault::bad_import_directory,
     {std::string(255, 'a')}},
    {"EmptyName",
     [] {
         // The thunk after the descriptors is zero.
         return damaged(make_importing_dll({"a.dll"}),
                        [](std::string& b) { put_u32(b, import_name_field(0), 0x2000 + 40 + 32); });
     },
     PeFault::bad_import_directory,
     {}},
    {"DescriptorsCutByTheSectionEnd",
     [] {
         return damaged(make_importing_dll({"a.dll"}), [](std::string& b) {
             // The bytes are not zero, or the reader could take them for the descriptor that ends
             // a table.
             b.replace(0x5F0, 16, std::string(16, '\x01'));
             // In a PE32+ optional header the data directories start at 112 with 8 bytes each, so
             // this is the import directory's RVA. From 0x21F0 only 16 bytes remain, too few for a
             // descriptor of 20.
             put_u32(b, fixture_optional_header + 112 + 8, 0x21F0);
         });
     },
     PeFault::bad_import_directory,
     {}},
    {"FileCutInTheNames",
     [] { return make_importing_dll({"a.dll"}).substr(0, 0x440); },
     PeFault::truncated,
     {}},
};

class PeImportTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(PeImportTables, ReadsTheNamesUpToTheFirstFault) {
    std::string bytes = GetParam().image();
    MemorySource source(bytes);
    PeImage image;
    // The damage must stay within what the import reader looks at: a case whose headers are
    // already refused ends here and tests nothing of the tables.
    ASSERT_EQ(read_pe_image(source, image), PeFault::none);
    std::vector<PeImport> imports;
    EXPECT_EQ(read_pe_imports(source, image, imports), GetParam().fault);
    std::vector<std::string> names;
    for (const PeImport& import : imports)
        names.push_back(import.name + (import.delayed ? " (delayed)" : ""));
    EXPECT_EQ(names, GetParam().names);
}

// The label becomes part of the test's name, so it has to be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, PeImportTables, ::testing::ValuesIn(table_cases),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace
