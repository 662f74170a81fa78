// The PE reader's one resource over the fixture DLL with a resource
// directory added to its section: the data found where the tables lead, and
// data that the section table claims but the file does not hold refused
// before any room is made for it.
#include "format/pe_image.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The fixture's section (.edata, RVA 0x1000 at file offset 0x200) with the
// resource tables at RVA 0x1100 and a data entry for type 10, id 1, first
// language, pointing at `data_size` bytes at RVA 0x1180.
constexpr uint32_t resource_root = 0x1100, resource_data = 0x1180;
constexpr size_t section_header = fixture_optional_header + 240;
constexpr size_t file_offset(uint32_t rva) {
    return fixture_section_data + (rva - 0x1000);
}

std::string dll_with_resource(uint32_t data_size) {
    std::string image = make_fixture_dll();
    put_u32(image, section_header + 8, 0x200); // virtual size: the whole raw data
    const size_t directories = fixture_optional_header + 112;
    put_u32(image, directories + 2 * 8, resource_root);
    put_u32(image, directories + 2 * 8 + 4, 0x80);
    // Root (type), id and language tables of one id entry each, then the
    // data entry; offsets from the root.
    const uint32_t tables[3][2] = {{10, 0x80000018}, {1, 0x80000030}, {0x409, 0x48}};
    for (size_t level = 0; level < 3; ++level) {
        size_t table = file_offset(resource_root) + 0x18 * level;
        put_u16(image, table + 14, 1);
        put_u32(image, table + 16, tables[level][0]);
        put_u32(image, table + 20, tables[level][1]);
    }
    put_u32(image, file_offset(resource_root) + 0x48, resource_data);
    put_u32(image, file_offset(resource_root) + 0x48 + 4, data_size);
    image.replace(file_offset(resource_data), 6, "sealed");
    return image;
}

struct ResourceCase {
    const char* label;
    std::function<std::string()> image;
    PeFault fault;
    std::string data; // when found
};

void PrintTo(const ResourceCase& resource_case, std::ostream* out) {
    *out << resource_case.label;
}

const ResourceCase resource_cases[] = {
    {"DataInTheSection", [] { return dll_with_resource(6); }, PeFault::none, "sealed"},
    {"DataPastTheSectionsFilePart", [] { return dll_with_resource(0x81); },
     PeFault::bad_resource_directory, ""},
    // The section claims 2 GiB of raw data and the entry 64 MiB of it; the
    // file ends after 0x400 bytes.
    {"DataThatTheFileDoesNotHold",
     [] {
         std::string image = dll_with_resource(64 << 20);
         put_u32(image, section_header + 8, 0x80000000);
         put_u32(image, section_header + 16, 0x80000000);
         return image;
     },
     PeFault::truncated, ""},
    // The same from the headers, mapped at RVA 0 for SizeOfHeaders bytes.
    {"DataInHeadersThatTheFileDoesNotHold",
     [] {
         std::string image = dll_with_resource(64 << 20);
         put_u32(image, fixture_optional_header + 60, 0x9C9C9C9C);
         put_u32(image, file_offset(resource_root) + 0x48, 0x100);
         return image;
     },
     PeFault::truncated, ""},
};

class PeResource : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(PeResource, ReadsTheDataOrRefusesItEmpty) {
    const ResourceCase& resource_case = GetParam();
    std::string bytes = resource_case.image();
    MemorySource source(bytes);
    PeImage image;
    ASSERT_EQ(read_pe_image(source, image), PeFault::none);
    std::string data = "left over";
    bool found = true;
    EXPECT_EQ(read_pe_resource(source, image, 10, 1, data, found), resource_case.fault);
    EXPECT_EQ(found, resource_case.fault == PeFault::none);
    // Not EXPECT_EQ: a reader that made room for data the file lacks would
    // print megabytes.
    EXPECT_TRUE(data == resource_case.data) << data.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Cases, PeResource, ::testing::ValuesIn(resource_cases),
                         [](const ::testing::TestParamInfo<ResourceCase>& param_info) {
                             return std::string(param_info.param.label);
                         });

} // namespace
