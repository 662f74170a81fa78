// The image writer over the embedded launcher stub: the headers of a written
// launcher agree with its sections (count, sizes, alignment, the resource
// directory, the checksum recomputed here on its own), the stub's sections
// come through unchanged, and the same inputs give the same bytes.
#include "format/little_endian.h"
#include "format/pe_checksum.h"
#include "packer/build_settings_block.h"
#include "packer/embedded_files.h"
#include "packer/inspect_launcher.h"
#include "packer/launcher_image.h"
#include "packer/pack_error.h"
#include "packer/resources_section.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The PE checksum of `bytes` as the format describes it: word by word, with
// the carry folded back at each step, then the length.
uint32_t word_sum(std::string bytes) {
    // The length is taken before the padding byte goes in, because the sum ends with the true file
    // length: three bytes are summed as two words, yet 3 is added.
    size_t length = bytes.size();
    if (bytes.size() % 2 != 0)
        bytes.push_back('\0');
    // The sum stays within 16 bits after each fold. The largest step, 0xFFFF + 0xFFFF = 0x1FFFE,
    // folds to 0xFFFE + 1 = 0xFFFF, so one fold per word is enough.
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        sum += get_le16(bytes, at);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The length is added without folding, so the result may need more than 16 bits.
    return sum + static_cast<uint32_t>(length);
}

// The checksum of an image whose CheckSum field lies at `field`.
uint32_t checksum_of(std::string image, size_t field) {
    // The field counts as zero in its own checksum. The image is a copy, so the caller's bytes
    // keep their value.
    image.replace(field, 4, std::string(4, '\0'));
    return word_sum(image);
}

// Rounds up to a multiple of `to`, which must not be 0: 4097 with 4096 gives 8192, while 4096 and
// 0 stay as they are.
uint64_t align(uint64_t value, uint64_t to) {
    return (value + to - 1) / to * to;
}

// Repeatable filler after the three letters "MRV", from a generator with a fixed seed, so that two
// calls of one size give equal payloads. A size below 3 still gives the three letters.
std::string payload_bytes(size_t size) {
    std::string bytes = "MRV";
    for (uint32_t x = 7; bytes.size() < size;) {
        x = x * 1103515245 + 12345;
        // Bits 16 to 23 are used, since the lowest bits of such a generator repeat after a few
        // steps.
        bytes.push_back(static_cast<char>(x >> 16));
    }
    return bytes;
}

// A launcher written from the embedded stub around `payload`.
std::string write_launcher(const std::string& payload, const std::string& resource_name) {
    std::string_view stub = embedded_launcher_stub();
    StubLayout layout = read_stub_layout(stub);
    LauncherSettings settings;
    settings.company_name = "Acme";
    FilledSettings block =
        fill_settings_block(stub_settings_section(stub, layout), settings, payload.size());
    std::vector<ResourceEntry> resources = {{resource_type_manifest, 1, "<assembly/>"},
                                            {resource_type_version, 1, resource_name}};
    std::ostringstream out;
    write_launcher_image(
        stub, layout, block, MemorySource(payload), payload.size(),
        [&](uint32_t rva) { return resource_section(resources, rva); }, out);
    EXPECT_TRUE(out.good());
    return out.str();
}

// `pe` is the file offset of the PE signature and `optional` that of the optional header; the
// tests add field offsets to them to read fields straight from the bytes.
struct Headers {
    uint64_t pe = 0, optional = 0;
    PeImage image;
};

Headers headers_of(const std::string& file) {
    Headers headers;
    MemorySource source(file);
    EXPECT_EQ(read_pe_image(source, headers.image), PeFault::none);
    headers.pe = get_le32(file, 0x3C);
    // The signature takes 4 bytes and the file header 20.
    headers.optional = headers.pe + 24;
    return headers;
}

TEST(PeChecksum, AgreesWithTheLinkerAndWithAWordByWordSum) {
    std::string stub(embedded_launcher_stub());
    size_t field = pe_checksum_offset(get_le32(stub, 0x3C));
    uint32_t linked = get_le32(stub, field);
    // A linker that was not asked for a checksum leaves 0 here, and then the comparison below
    // would have nothing to compare with.
    EXPECT_NE(linked, 0u);
    // This ties word_sum to an independent result before the other tests use it as their
    // reference.
    EXPECT_EQ(checksum_of(stub, field), linked) << "the linker's checksum of the stub";

    // Fed in pieces of growing odd and even sizes, over even and odd lengths.
    stub.replace(field, 4, std::string(4, '\0'));
    // The stub's size and one less make sure that one long length is odd. Length 0 makes no call
    // to add at all, and the value must then be 0.
    for (size_t length : {stub.size(), stub.size() - 1, size_t{3}, size_t{1}, size_t{0}}) {
        std::string bytes = stub.substr(0, length);
        PeChecksum checksum;
        // The pieces are 1, 4, 13, 40 bytes and so on, starting at 0, 1, 5, 18. Some start at odd
        // offsets, so a 16-bit word is split between two calls and the class has to carry the half
        // word over.
        for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1)
            checksum.add(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(checksum.value(), word_sum(bytes)) << length;
    }
}

TEST(LauncherImage, HeadersAgreeWithTheSections) {
    std::string_view stub = embedded_launcher_stub();
    Headers before = headers_of(std::string(stub));
    for (size_t payload_size : {size_t{24}, size_t{4096}, size_t{3 * 4096 + 5}, size_t{1} << 20}) {
        std::string payload = payload_bytes(payload_size);
        std::string file = write_launcher(payload, "version");
        Headers after = headers_of(file);
        const std::vector<PeSection>& sections = after.image.sections;
        ASSERT_EQ(sections.size(), before.image.sections.size() + 1);
        ASSERT_EQ(get_le16(file, after.pe + 6), sections.size());
        const PeSection& settings = sections[sections.size() - 2];
        const PeSection& resources = sections.back();
        ASSERT_EQ(settings.name, ".onefile");
        ASSERT_EQ(resources.name, ".rsrc");

        // Every section but the two last as the stub has it, bytes included.
        for (size_t i = 0; i + 2 < sections.size(); ++i) {
            const PeSection& stub_section = before.image.sections[i];
            EXPECT_EQ(sections[i].name, stub_section.name);
            EXPECT_EQ(sections[i].virtual_address, stub_section.virtual_address);
            EXPECT_EQ(sections[i].raw_offset, stub_section.raw_offset);
            EXPECT_TRUE(file.compare(stub_section.raw_offset, stub_section.raw_size, stub,
                                     stub_section.raw_offset, stub_section.raw_size) == 0)
                << stub_section.name;
        }

        // The settings section where the stub has it, page-aligned in the
        // file, holding the block, the payload and the values after it,
        // which take only their own length; the resources after it.
        const PeSection& stub_settings = before.image.sections.back();
        EXPECT_EQ(settings.virtual_address, stub_settings.virtual_address);
        EXPECT_EQ(settings.raw_offset, stub_settings.raw_offset);
        EXPECT_EQ(settings.raw_offset % 4096, 0u);
        uint64_t payload_offset = get_le64(file, settings.raw_offset + 8);
        EXPECT_GT(settings.virtual_size, payload_offset + payload_size);
        EXPECT_LT(settings.virtual_size, payload_offset + payload_size + 512);
        LauncherLayout read = read_launcher_layout(MemorySource(file), "launcher.exe");
        EXPECT_EQ(read.payload_offset, settings.raw_offset + payload_offset);
        EXPECT_EQ(read.payload_size, payload_size);
        bool company_read = false;
        for (const LauncherSetting& setting : read.settings)
            company_read |= setting.key == "company_name" && setting.value == u"Acme";
        EXPECT_TRUE(company_read);
        EXPECT_EQ(settings.raw_size, align(settings.virtual_size, 4096));
        EXPECT_EQ(file.substr(settings.raw_offset + payload_offset, payload_size), payload);
        EXPECT_EQ(get_le64(file, settings.raw_offset + 16), payload_size);
        EXPECT_EQ(resources.virtual_address,
                  align(settings.virtual_address + settings.virtual_size, 4096));
        EXPECT_EQ(resources.raw_offset, settings.raw_offset + settings.raw_size);
        EXPECT_EQ(resources.raw_size, align(resources.virtual_size, 4096));
        EXPECT_EQ(file.size(), uint64_t{resources.raw_offset} + resources.raw_size);
        EXPECT_EQ(get_le32(file, sections.size() * 40 + after.pe + 24 +
                                     get_le16(file, after.pe + 20) - 4),
                  0x40000040u)
            << "the resource section is read-only initialized data";

        EXPECT_EQ(get_le32(file, after.optional + 56),
                  align(resources.virtual_address + resources.virtual_size, 4096))
            << "SizeOfImage";
        EXPECT_EQ(get_le32(file, after.optional + 8), get_le32(stub, before.optional + 8) -
                                                          stub_settings.raw_size +
                                                          settings.raw_size + resources.raw_size)
            << "SizeOfInitializedData";
        ASSERT_GT(after.image.directories.size(), 2u);
        EXPECT_EQ(after.image.directories[2].address, resources.virtual_address);
        EXPECT_EQ(after.image.directories[2].size, resources.virtual_size);
        EXPECT_EQ(get_le32(file, after.pe + 8), 0u) << "TimeDateStamp";
        size_t field = pe_checksum_offset(after.pe);
        EXPECT_EQ(get_le32(file, field), checksum_of(file, field)) << payload_size;

        EXPECT_TRUE(write_launcher(payload, "version") == file) << "a second write differs";
    }
}

TEST(LauncherImage, ResourceDirectoryPointsIntoItsSection) {
    std::string file = write_launcher(payload_bytes(100), "the version resource");
    Headers headers = headers_of(file);
    const PeSection& resources = headers.image.sections.back();
    // Cut to the virtual size, so the offsets below can't land in the padding.
    std::string section = file.substr(resources.raw_offset, resources.virtual_size);
    // Root: two types, ascending (16 then 24), each with one id and one
    // language, 0x409, whose data entry gives the RVA and size.
    ASSERT_EQ(get_le16(section, 14), 2u);
    const std::pair<uint32_t, std::string> expected[] = {{16, "the version resource"},
                                                         {24, "<assembly/>"}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(get_le32(section, 16 + 8 * i), expected[i].first);
        // A directory table has a 16-byte header and then 8-byte entries of an id and an offset.
        // The high bit of the offset marks a further table and is masked off to get the offset
        // within the section.
        uint32_t ids = get_le32(section, 20 + 8 * i) & 0x7FFFFFFF;
        EXPECT_EQ(get_le32(section, ids + 16), 1u);
        uint32_t languages = get_le32(section, ids + 20) & 0x7FFFFFFF;
        EXPECT_EQ(get_le32(section, languages + 16), 0x409u);
        // No mask here: at the language level the high bit is clear, because the offset leads to a
        // data entry.
        uint32_t data = get_le32(section, languages + 20);
        uint32_t rva = get_le32(section, data), size = get_le32(section, data + 4);
        EXPECT_EQ(rva % 8, 0u);
        EXPECT_EQ(size, expected[i].second.size());
        // The data entry holds an RVA, so the section's own address is subtracted to index its
        // bytes.
        EXPECT_EQ(section.substr(rva - resources.virtual_address, size), expected[i].second);
    }
}

// A payload that claims more than a Windows image can hold.
class HugeSource : public ByteSource {
  public:
    // 5 GiB doesn't fit in 32 bits; cut to 32 bits it would look like an acceptable 1 GiB.
    uint64_t size() const override { return uint64_t{5} << 30; }
    bool read(uint64_t, void*, size_t) const override {
        ADD_FAILURE() << "read before the size was checked";
        return false;
    }
};

TEST(LauncherImage, RefusesAnImageOfMoreThan4GiB) {
    std::string_view stub = embedded_launcher_stub();
    StubLayout layout = read_stub_layout(stub);
    HugeSource payload;
    std::ostringstream out;
    try {
        // The limit has to be found from the payload's reported size: the block is filled for size
        // 0, and the resource function gives no bytes.
        write_launcher_image(
            stub, layout,
            fill_settings_block(stub_settings_section(stub, layout), LauncherSettings(), 0),
            payload, payload.size(), [](uint32_t) { return std::string(); }, out);
        FAIL() << "no error";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), "the launcher would pass 4 GiB, the limit of a Windows image");
    }
    // The refusal comes before the first byte of output.
    EXPECT_EQ(out.str(), "");
}

TEST(LauncherImage, RefusesAStubWhoseSettingsSectionIsNotLast) {
    std::string stub(embedded_launcher_stub());
    Headers headers = headers_of(stub);
    // Swap the names of the two last sections.
    size_t table = headers.optional + get_le16(stub, headers.pe + 20);
    // Section headers are 40 bytes long and begin with the 8-byte name, so the one before the last
    // starts at last - 40. Swapping the names alone leaves addresses and sizes valid, and the name
    // is the one reason left to refuse the stub.
    size_t last = table + 40 * (headers.image.sections.size() - 1);
    std::string name = stub.substr(last, 8);
    stub.replace(last, 8, stub.substr(last - 40, 8));
    stub.replace(last - 40, 8, name);
    try {
        read_stub_layout(stub);
        FAIL() << "no error";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), "the launcher stub inside onefile-pack is damaged: its last "
                                   "section is not .onefile");
    }
}

} // namespace
