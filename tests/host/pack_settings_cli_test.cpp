// onefile-pack's build settings, icons and options as users give them: each
// refusal (a setting too long for its slot included) prints one line and
// leaves nothing behind; a launcher's resources,
// read back with icoutils' wrestool, carry what was asked for; and the same
// inputs give the same bytes, with no time stamp and no build path inside.
#include "format/little_endian.h"
#include "tests/host/host_process.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

namespace {

const std::string packer = ONEFILE_PACK_PATH;
// Used to find the manifest that launchers should carry, and as a path that must not appear inside
// them.
const std::string source_dir = ONEFILE_SOURCE_DIR;

// The default icon as the build drew it, before onefile-pack embedded it.
const std::string default_icon = ONEFILE_DEFAULT_ICON_PATH;

// Reads that check the range first, so that a damaged resource fails the
// test (std::out_of_range) instead of reading past its bytes.
uint32_t get_u16(const std::string& bytes, size_t at) {
    // Looking up the last byte of the field is enough, since the bytes before it are then in range
    // too.
    static_cast<void>(bytes.at(at + 1));
    return get_le16(bytes, at);
}

uint32_t get_u32(const std::string& bytes, size_t at) {
    static_cast<void>(bytes.at(at + 3));
    return get_le32(bytes, at);
}

// One image of an .ico file with the fields of its directory entry.
struct IconImage {
    // The sizes are kept as real pixels: 256 stands here as 256, although the file format stores
    // it as 0.
    unsigned width = 0, height = 0, bit_count = 0;
    std::string bytes;

    // Lets GoogleTest compare whole vectors of images, so order and count matter as well as the
    // contents.
    bool operator==(const IconImage& other) const {
        return width == other.width && height == other.height && bit_count == other.bit_count &&
               bytes == other.bytes;
    }
};

// Printed by a failing comparison; the byte count stands in for the pixel data, which would flood
// the output.
std::ostream& operator<<(std::ostream& out, const IconImage& image) {
    return out << image.width << "x" << image.height << "x" << image.bit_count << ", "
               << image.bytes.size() << " bytes";
}

// Writes a 6-byte header, one 16-byte entry for each image, and then the images in the same order.
// The refusal table below depends on this layout, since its cases overwrite fields by their
// offset.
std::string make_icon_file(const std::vector<IconImage>& images) {
    std::string file;
    append_le(file, 0, 2);
    append_le(file, 1, 2);
    append_le(file, static_cast<uint32_t>(images.size()), 2);
    // The first image starts right after the directory: at 22 for one image and at 38 for two.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const IconImage& image : images) {
        // A side of 256 doesn't fit in a byte; the mask turns it into 0, which is how the format
        // writes 256.
        file.push_back(static_cast<char>(image.width & 0xFF));
        file.push_back(static_cast<char>(image.height & 0xFF));
        file.push_back(0);
        file.push_back(0);
        append_le(file, 1, 2);
        append_le(file, image.bit_count, 2);
        append_le(file, static_cast<uint32_t>(image.bytes.size()), 4);
        append_le(file, offset, 4);
        // Images lie back to back. A first image of 1128 bytes at 38 puts the second at 1166,
        // which holds as long as the loop below appends them in the order of the entries.
        offset += static_cast<uint32_t>(image.bytes.size());
    }
    for (const IconImage& image : images)
        file += image.bytes;
    return file;
}

// The reverse of make_icon_file, used on the default icon and on the files that wrestool rebuilds.
// It follows the offsets in the entries, so it doesn't depend on where the writer placed the
// images.
std::vector<IconImage> icon_images(const std::string& file) {
    std::vector<IconImage> images;
    for (uint32_t i = 0; i < get_u16(file, 4); ++i) {
        size_t entry = 6 + 16 * i;
        auto dimension = [&](size_t at) {
            unsigned value = static_cast<unsigned char>(file.at(at));
            // 0 stands for 256, so a 256-pixel image compares equal to the one it was made from.
            return value == 0 ? 256u : value;
        };
        // The entry holds the bit count at 6, the size at 8 and the offset at 12. An offset past
        // the end makes substr throw, which fails the test.
        images.push_back({dimension(entry), dimension(entry + 1), get_u16(file, entry + 6),
                          file.substr(get_u32(file, entry + 12), get_u32(file, entry + 8))});
    }
    return images;
}

// A PNG as far as icon readers look: the signature and an IHDR chunk.
std::string png_image(unsigned size) {
    // The length 16 is needed because the literal contains zero bytes: 8 bytes of signature, 4 of
    // chunk length (13) and the 4 letters of the chunk type.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (unsigned value : {size, size}) {
        // PNG numbers have the highest byte first, unlike those of the icon file around them: 256
        // becomes 00 00 01 00.
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>(value >> shift & 0xFF));
    }
    // Bit depth 8 and colour type 6 (RGBA), then zeros for compression, filter and interlacing.
    // The checksums are placeholder text, so a tool that verifies or decodes the picture would
    // reject it.
    png += std::string("\x08\x06\0\0\0", 5) + "crc!" + std::string("\0\0\0\0IENDcrc!", 12);
    return png;
}

// An icon bitmap: BITMAPINFOHEADER of twice the height, pixels, mask.
std::string bitmap_image(unsigned size, unsigned bit_count, char fill) {
    std::string bitmap;
    // The header's own size, the width and the height. The height is doubled because it covers the
    // pixel rows and the mask rows.
    for (uint32_t value : {40u, size, 2 * size})
        append_le(bitmap, value, 4);
    append_le(bitmap, 1, 2);
    append_le(bitmap, bit_count, 2);
    // The rest of the 40-byte header, after 12 bytes of sizes and 4 of planes and bit count. Zero
    // in the compression field means plain pixels.
    bitmap += std::string(24, '\0');
    // The rows get no padding, so size * bit_count must be a multiple of 32. That holds for the
    // sizes used here: 16 * 32 and 32 * 8.
    bitmap += std::string(size * size * bit_count / 8, fill);
    // The mask has one bit for each pixel, with rows rounded up to 4 bytes: 16 pixels take 4 bytes
    // a row and 64 in all. A 16x16 image of 32 bits is then 40 + 1024 + 64 = 1128 bytes.
    bitmap += std::string(size * ((size + 31) / 32 * 4), '\0');
    return bitmap;
}

// A file of the icon `images` with the bytes from `at` on replaced.
std::string damaged(std::string file, size_t at, const std::string& bytes) {
    // As many bytes go out as come in, so the file keeps its length and the other offsets stay
    // valid. `file` is a copy, and the shared icons below remain good.
    file.replace(at, bytes.size(), bytes);
    return file;
}

// With one image the fields that the cases overwrite lie at 0 (reserved), 2 (type), 4 (count) and
// 14 (the image's size), and the image itself begins at 22.
const std::string good_icon = make_icon_file({{16, 16, 32, bitmap_image(16, 32, 'x')}});
// The second entry begins at 22, with its size at 30 and its offset at 34; its image begins at
// 1166. In IconImagePastTheEnd the size 0xFFFFFFF0 added to 1166 in 32 bits would wrap to 1150,
// inside the file, so the packer has to compare without that overflow.
const std::string two_images =
    make_icon_file({{16, 16, 32, bitmap_image(16, 32, 'x')}, {256, 256, 32, png_image(256)}});

// This and u32 give a field's bytes in the file's order, for use with `damaged`.
std::string u16(uint32_t value) {
    std::string bytes;
    append_le(bytes, value, 2);
    return bytes;
}

std::string u32(uint32_t value) {
    std::string bytes;
    append_le(bytes, value, 4);
    return bytes;
}

// Each test runs the packer in a scratch directory holding a module app.dll,
// files/ to add, out/ for launchers and tmp/, the packer's TMPDIR.
class PackSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(scratch.at("app.dll"), make_fixture_dll());
        write_file(scratch.at("files/readme.txt"), "read me\n");
        // The sizes of these files, 8 and 5000 bytes, are repeated in the sum of
        // PrintsASummaryUnlessQuiet and have to change together with it.
        write_file(scratch.at("files/data/values.bin"), std::string(5000, '\x01'));
        make_directories(scratch.at("out"));
        make_directories(scratch.at("tmp"));
    }

    // Arguments can name files relative to the scratch directory, as the messages in the table
    // show. `environment` lets a test give settings of its own, such as another TMPDIR.
    ProgramResult pack(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {}) {
        return run_in_scratch(scratch, packer, arguments, environment);
    }

    ScratchDirectory scratch;
};

struct Refusal {
    const char* label;
    // After --module app.dll; --output out/app.exe follows unless given here.
    std::vector<std::string> arguments;
    std::string message; // stderr, without "onefile-pack: error: "
    // The table sets 2 where the message begins with the option itself, such as --level or --long,
    // and 1 where the packer refuses a setting or a file for what it holds.
    int exit_code = 1;
    // Gets the scratch directory's path and makes further input there. Rows without it need
    // nothing beyond what SetUp writes.
    std::function<void(const std::string& root)> setup = nullptr;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.label;
}

// The bytes are captured by value because the function is stored in the table and runs long after
// the argument is gone.
std::function<void(const std::string&)> icon(const std::string& bytes) {
    return [bytes](const std::string& root) { write_file(root + "/bad.ico", bytes); };
}

// The text stops at "not " so that a row can add the value in quotes as the user gave it. This
// string and the ones below must stay above `refusals`, whose initialization reads them.
const std::string long_window_error =
    "--long: the window log must be a number from 10 to 27 (the launcher decodes windows of at "
    "most 2^27 bytes), not ";
const std::string template_error = "the target directory template ";
const std::string variables =
    "; the variables are TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, "
    "COMPANY, PRODUCT, VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME, PAYLOAD_ID";
// The rule looks at the last component alone: {TEMP}\{RANDOM}\data is refused although it has a
// random part, since the last name would be the same in every run, and {HOME}/{PID}/.. is refused
// because it leads back out of the fresh part.
const std::string same_directory =
    " would give every run the same directory, which the launcher deletes at the run's end: its "
    "last component needs {PID}, {TIME}, {TIME_US} or {RANDOM}";
// Cache mode turns the rule around: the last component must identify the payload, and a part that
// differs from run to run is an error, because later runs could not find the directory again.
const std::string shared_by_builds =
    " would let other builds share a directory, which the cache keeps and later runs start from: "
    "in cache mode its last component needs {PAYLOAD_ID}";
const std::string not_a_version = " is not four numbers from 0 to 65535 joined by dots";
const std::string not_an_icon = "the icon 'bad.ico' is not an icon file: ";

const Refusal refusals[] = {
    {"UnknownVariable",
     {"--target-template", "{TEMP}\\x_{NOPE}_{PID}"},
     template_error + "'{TEMP}\\x_{NOPE}_{PID}' has the unknown variable {NOPE}" + variables},
    {"EmptyVariableName",
     {"--target-template", "{TEMP}\\{}{PID}"},
     template_error + "'{TEMP}\\{}{PID}' has the unknown variable {}" + variables},
    {"UnclosedBrace",
     {"--target-template", "{TEMP}\\x_{PID"},
     template_error + "'{TEMP}\\x_{PID' has a '{' without its '}'"},
    {"BraceInsideAName",
     {"--target-template", "{A{TEMP}\\{PID}"},
     template_error + "'{A{TEMP}\\{PID}' has a '{' without its '}'"},
    {"StrayClosingBrace",
     {"--target-template", "{TEMP}\\x}_{PID}"},
     template_error + "'{TEMP}\\x}_{PID}' has a '}' outside a variable reference"},
    {"EmptyTemplate", {"--target-template", ""}, "the target directory template is empty"},
    {"TemplateNamingTheTemporaryFolder",
     {"--target-template", "{TEMP}"},
     template_error + "'{TEMP}'" + same_directory},
    {"FreshPartNotInTheLastComponent",
     {"--target-template", "{TEMP}\\{RANDOM}\\data"},
     template_error + "'{TEMP}\\{RANDOM}\\data'" + same_directory},
    {"LastComponentLeadingBack",
     {"--target-template", "{HOME}/{PID}/.."},
     template_error + "'{HOME}/{PID}/..'" + same_directory},
    {"VersionOfThreeParts", {"--version", "1.2.3"}, "the version '1.2.3'" + not_a_version},
    {"EmptyVersion", {"--version", ""}, "the version ''" + not_a_version},
    {"FileVersionPartTooLarge",
     {"--file-version", "1.2.3.65536"},
     "the file version '1.2.3.65536'" + not_a_version},
    {"ProductVersionNotNumeric",
     {"--version", "1.2.3.4", "--product-version", "1.2.3.x"},
     "the product version '1.2.3.x'" + not_a_version},
    {"LevelTooLow", {"--level", "0"}, "--level: Value 0 not in range 1 to 22", 2},
    {"LevelTooHigh", {"--level", "23"}, "--level: Value 23 not in range 1 to 22", 2},
    {"NegativeThreads", {"--threads", "-1"}, "--threads: Value -1 not in range 0 to 256", 2},
    {"LongWindowAboveTheDecodersLimit", {"--long=28"}, long_window_error + "'28'", 2},
    {"LongWindowBelowZstdsSmallest", {"--long=9"}, long_window_error + "'9'", 2},
    {"LongWindowNotANumber", {"--long=8M"}, long_window_error + "'8M'", 2},
    {"MissingIcon",
     {"--icon", "none.ico"},
     "cannot read the icon 'none.ico': No such file or directory",
     1},
    {"IconIsADirectory",
     {"--icon", "bad.ico"},
     "the icon 'bad.ico' is not a regular file",
     1,
     [](const std::string& root) { make_directories(root + "/bad.ico"); }},
    {"IconShorterThanAHeader",
     {"--icon", "bad.ico"},
     not_an_icon + "it is shorter than an icon header",
     1,
     icon(std::string("\0\0\1", 3))},
    {"IconReservedFieldSet",
     {"--icon", "bad.ico"},
     not_an_icon + "the header's reserved field is not 0",
     1,
     icon(damaged(good_icon, 0, u16(1)))},
    {"CursorFile",
     {"--icon", "bad.ico"},
     not_an_icon + "the header's type is 2, not 1 (icon)",
     1,
     icon(damaged(good_icon, 2, u16(2)))},
    {"IconWithoutImages",
     {"--icon", "bad.ico"},
     not_an_icon + "it holds no image",
     1,
     icon(damaged(good_icon, 4, u16(0)))},
    {"IconDirectoryPastTheEnd",
     {"--icon", "bad.ico"},
     not_an_icon + "its directory of 300 images does not fit in the file",
     1,
     icon(damaged(good_icon, 4, u16(300)))},
    {"IconImageEmpty",
     {"--icon", "bad.ico"},
     not_an_icon + "image 1 is empty",
     1,
     icon(damaged(good_icon, 14, u32(0)))},
    {"IconImageInTheDirectory",
     {"--icon", "bad.ico"},
     not_an_icon + "image 2 overlaps the icon directory",
     1,
     icon(damaged(two_images, 6 + 16 + 12, u32(6)))},
    {"IconImagePastTheEnd",
     {"--icon", "bad.ico"},
     not_an_icon + "image 2 reaches past the end of the file",
     1,
     icon(damaged(two_images, 6 + 16 + 8, u32(0xFFFFFFF0)))},
    {"IconImageNeitherPngNorBitmap",
     {"--icon", "bad.ico"},
     not_an_icon + "image 1 is neither a PNG nor a bitmap",
     1,
     icon(damaged(good_icon, 22, std::string(40, 'z')))},
    {"IconBitmapWithoutPlanes",
     {"--icon", "bad.ico"},
     not_an_icon + "image 1 is neither a PNG nor a bitmap",
     1,
     icon(damaged(good_icon, 22 + 12, u16(0)))},
    {"IconPngWithoutHeaderChunk",
     {"--icon", "bad.ico"},
     not_an_icon + "image 2 is neither a PNG nor a bitmap",
     1,
     icon(damaged(two_images, two_images.size() - png_image(256).size() + 12, "IDAT"))},
    {"OutputNameNotUtf8",
     {"--output", "out/\xFF.exe"},
     "the output file name '\\xFF.exe' is not valid UTF-8",
     1},
    {"CompanyNameTooLong",
     {"--company", std::string(1023, 'c') + "\xF0\x9D\x84\x9E"},
     "the company name has 1025 UTF-16 code units; a launcher holds at most 1023"},
    {"TemplateTooLong",
     {"--target-template", "{TEMP}\\" + std::string(8180, 't') + "{PID}"},
     "the target directory template has 8192 UTF-16 code units; a launcher holds at most 8191"},
    {"VersionTooLong",
     {"--version", std::string(60, '0') + "1.2.3.4"},
     "the version has 67 UTF-16 code units; a launcher holds at most 63"},
    {"CacheTemplateWithoutTheIdentityLast",
     {"--cache", "--target-template", "{CACHE_DIR}\\{PAYLOAD_ID}\\app"},
     template_error + "'{CACHE_DIR}\\{PAYLOAD_ID}\\app'" + shared_by_builds},
    {"CacheTemplateWithAPerRunPart",
     {"--cache", "--target-template", "{CACHE_DIR}\\{PID}\\{PAYLOAD_ID}"},
     template_error + "'{CACHE_DIR}\\{PID}\\{PAYLOAD_ID}' has the per-run variable {PID}: in "
                      "cache mode every run of a build must find the directory that the first one "
                      "filled"},
    {"TemplateWithTheTargetDirectory",
     {"--target-template", "{TEMP}\\{TARGET_DIR}_{PID}"},
     template_error + "'{TEMP}\\{TARGET_DIR}_{PID}' has the variable {TARGET_DIR}, which only the "
                      "program's arguments and environment may name"},
    {"EnvironmentWithoutEquals", {"--env", "PATH"}, "--env takes NAME=VALUE, not 'PATH'", 2},
    {"EnvironmentWithoutValue",
     {"--output", "out/app.exe", "--env-prepend"},
     "--env-prepend needs a value",
     2},
    {"EnvironmentEmptyName",
     {"--env", "=C:=D:\\"},
     "an environment variable needs a name (NAME=VALUE)"},
    {"EnvironmentHandOverName",
     {"--env", "Morvel_Onefile_Parent=1"},
     "the environment variable 'Morvel_Onefile_Parent' is one that the launcher sets itself"},
    {"EnvironmentExtractBase",
     {"--env-prepend", "morvel_onefile_extract_base=D:\\Allowed"},
     "the environment variable 'morvel_onefile_extract_base' is the user's or the "
     "administrator's setting of where launchers extract, which a build does not set"},
    {"EnvironmentOriginalArgumentZero",
     {"--env-prepend", "MORVEL_ORIGINAL_ARGV0=x"},
     "the environment variable 'MORVEL_ORIGINAL_ARGV0' is one that the launcher sets itself"},
    {"EnvironmentPerRunVariable",
     {"--env", "A=ok", "--env-prepend", "APP_ID={PID}"},
     "the value of APP_ID '{PID}' has the variable {PID}, which only a target directory template "
     "may name"},
    {"EnvironmentUnclosedBrace",
     {"--env", "APP={TARGET_DIR"},
     "the value of APP '{TARGET_DIR' has a '{' without its '}'; write {{ for a '{'"},
    {"EnvironmentStrayBrace",
     {"--env", "JSON={{\"a\":1}"},
     "the value of JSON '{{\"a\":1}' has a '}' outside a variable reference; write }} for a '}'"},
    {"EnvironmentListTooLong",
     {"--env", "A=" + std::string(4093, 'v')},
     "the list of environment settings has 4097 UTF-16 code units; a launcher holds at most 4095"},
    {"CacheEntryNamedLikeTheRecord",
     {"--cache", "--add", "files"},
     "'files/ONEFILE-CACHE.RECORD' would be the entry 'onefile-cache.record', the name of the "
     "record that a launcher in cache mode writes beside its entries",
     1,
     [](const std::string& root) { write_file(root + "/files/ONEFILE-CACHE.RECORD", "x"); }},
};

// Adds the table's parameter to the existing fixture, so refusals start from the same scratch
// files as the other tests.
class PackSettingsRefusal : public PackSettings, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackSettingsRefusal, PrintsOneLineAndLeavesNothing) {
    const Refusal& refusal = GetParam();
    if (refusal.setup)
        refusal.setup(scratch.path());
    // Listed after the row's own setup, so the icon or directory that it makes is part of the
    // expected state.
    std::vector<std::string> before = list_tree(scratch.path());

    std::vector<std::string> arguments = refusal.arguments;
    arguments.insert(arguments.begin(), {"--module", "app.dll"});
    // A row gives its own --output when the name is what it tests, or when its last option must
    // stay last: in EnvironmentWithoutValue an --output added at the end would be taken as the
    // value of --env-prepend.
    if (std::find(arguments.begin(), arguments.end(), "--output") == arguments.end())
        arguments.insert(arguments.end(), {"--output", "out/app.exe"});
    ProgramResult result = pack(arguments);
    // Comparing the whole text also shows that no usage help or second message follows.
    EXPECT_EQ(result.err, "onefile-pack: error: " + refusal.message + "\n");
    EXPECT_EQ(result.exit_code, refusal.exit_code);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(list_tree(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackSettingsRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& test) { return std::string(test.param.label); });

// --version has two meanings: followed by a value it sets the launcher's version, and without one
// it asks for the packer's. The option must be recognized as bare at the end of the line and also
// right before another option.
TEST_F(PackSettings, VersionAlonePrintsThePackersVersion) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"},
          std::vector<std::string>{"--module", "app.dll", "--output", "out/app.exe", "--version"},
          std::vector<std::string>{"--version", "--module", "app.dll"}}) {
        ProgramResult result = pack(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "onefile-pack " ONEFILE_PROJECT_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
    // The second argument list would be a complete pack without --version, so the empty directory
    // shows that printing the version replaces packing.
    EXPECT_EQ(list_tree(scratch.at("out")), std::vector<std::string>{});
}

// The parts of a VS_VERSIONINFO tree that the version resource sets.
struct VersionInfo {
    // Set once the whole tree has been read; until then `fault` tells what stopped the parser.
    bool valid = false;
    std::string fault;
    uint32_t fixed[13] = {};                          // VS_FIXEDFILEINFO, dwSignature first
    std::map<std::u16string, std::u16string> strings; // of the block "040904B0"
    std::string translation;                          // the value's bytes
};

// Reads UTF-16 units up to the terminating zero and leaves `at` just behind it, where the padding
// before the value starts. It doesn't look past `end`, the end of the node, even when the key has
// no terminator.
std::u16string wide_key(const std::string& bytes, size_t& at, size_t end) {
    std::u16string key;
    for (; at + 1 < end; at += 2) {
        char16_t unit = static_cast<char16_t>(get_u16(bytes, at));
        if (unit == 0) {
            at += 2;
            return key;
        }
        key.push_back(unit);
    }
    throw std::runtime_error("unterminated key");
}

// Reads the node at `at` (wLength, wValueLength, wType, szKey, padding,
// value, padding, children) and the nodes below it.
void read_version_node(const std::string& bytes, size_t at, const std::u16string& parent,
                       VersionInfo& info) {
    size_t length = get_u16(bytes, at);
    size_t value_length = get_u16(bytes, at + 2);
    // A node is text or binary, and its value length is counted in 16-bit units for text and in
    // bytes for binary, hence the doubling below.
    bool text = get_u16(bytes, at + 4) == 1;
    size_t end = at + length;
    // A length below the 6-byte header is refused here, before the caller uses it to step to the
    // next node. Without this a length of 0 would keep the loop over the children at the same
    // place.
    if (length < 6 || end > bytes.size())
        throw std::runtime_error("node length out of range");
    size_t cursor = at + 6;
    std::u16string key = wide_key(bytes, cursor, end);
    // Values start at a multiple of 4 from the start of the resource. For the root, 6 bytes of
    // header and 32 of key end at 38, so its value starts at 40.
    cursor = (cursor + 3) & ~size_t{3};
    size_t value_bytes = text ? 2 * value_length : value_length;
    std::string value = bytes.substr(cursor, value_bytes);
    if (key == u"VS_VERSION_INFO") {
        // The fixed part is 13 numbers of 4 bytes.
        if (value.size() != 52)
            throw std::runtime_error("no VS_FIXEDFILEINFO");
        for (size_t i = 0; i < 13; ++i)
            info.fixed[i] = get_u32(value, 4 * i);
    } else if (parent == u"040904B0") {
        std::u16string text_value;
        for (size_t i = 0; i + 1 < value.size(); i += 2)
            text_value.push_back(static_cast<char16_t>(get_u16(value, i)));
        // The stored text ends with a zero unit that counts in its length; dropping it lets the
        // tests compare with plain strings.
        while (!text_value.empty() && text_value.back() == 0)
            text_value.pop_back();
        info.strings[key] = text_value;
    } else if (key == u"Translation") {
        info.translation = value;
    }
    // For the root this is 40 + 52 = 92, where its first child begins. A node without children
    // ends here, and the loop below doesn't run.
    cursor = (cursor + value_bytes + 3) & ~size_t{3};
    while (cursor + 6 <= end) {
        // The node's key goes down as `parent`, which is how the strings directly below "040904B0"
        // are told from other nodes.
        read_version_node(bytes, cursor, key, info);
        // A node's length leaves out the padding behind it, so the step to the next one is rounded
        // up to a multiple of 4.
        cursor = (cursor + get_u16(bytes, cursor) + 3) & ~size_t{3};
    }
}

// Range errors from the reads and the parser's own exceptions both end up in `fault`, so a damaged
// resource becomes a readable test failure.
VersionInfo parse_version_info(const std::string& bytes) {
    VersionInfo info;
    try {
        read_version_node(bytes, 0, u"", info);
        info.valid = true;
    } catch (const std::exception& error) {
        info.fault = error.what();
    }
    return info;
}

// The bytes as they lie in the image, lowest byte first; used to search a launcher for text and to
// compare strings in a form that GoogleTest can print.
std::string utf16_bytes(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text)
        append_le(bytes, unit, 2);
    return bytes;
}

// `wrestool -x` of one resource; raw unless it is an icon group, which
// wrestool rebuilds into an .ico file.
std::string extract_resource(const std::string& exe, int type, bool raw = true) {
    std::vector<std::string> command = {"wrestool", "-x", "--type=" + std::to_string(type),
                                        "--name=1"};
    if (raw)
        command.push_back("--raw");
    command.push_back(exe);
    ProgramResult result = run_program(command);
    // This doesn't stop the test: the caller goes on with whatever came out, and its own
    // comparisons then fail too.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

TEST_F(PackSettings, ResourcesCarryTheSettingsAndTheIcon) {
    // One image for each way an entry can look: a bitmap of 32 bits, one of 8 bits, and a PNG
    // whose side of 256 is stored as 0.
    std::vector<IconImage> images = {{16, 16, 32, bitmap_image(16, 32, 'a')},
                                     {32, 32, 8, bitmap_image(32, 8, 'b')},
                                     {256, 256, 32, png_image(256)}};
    write_file(scratch.at("app.ico"), make_icon_file(images));
    // Quotes, backslashes, a control character and text outside the BMP
    // reach the version resource as they are.
    std::string company = "Acme \"Q\" \\ Gr\xC3\xBC\xC3\x9F"
                          "e \xF0\x9D\x84\x9E\tx";
    // A name with a space and a letter outside ASCII, both of which have to come back in
    // OriginalFilename.
    std::string output = "out/Acme Viewer \xC3\xA9.exe";
    ProgramResult result =
        pack({"--module", "app.dll", "--add", "files", "--output", output, "--company", company,
              "--product", "Acme Viewer", "--version", "2.1.0.7", "--file-version", "3.0.65535.1",
              "--icon", "app.ico", "--target-template",
              "{TEMP}\\{PRODUCT}_{VERSION}_{FILE_VERSION}_{RANDOM}", "--quiet"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string exe = scratch.at(output);

    ProgramResult listed = run_program({"wrestool", "-l", exe});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // One icon resource for each image, then the group, the version and the manifest, in ascending
    // order of type. 1033 is 0x409, US English. The lines are joined without separators, just as
    // `names` joins them below.
    std::string expected_list;
    for (size_t i = 1; i <= images.size(); ++i)
        expected_list += "--type=3 --name=" + std::to_string(i) + " --language=1033";
    expected_list += "--type=14 --name=1 --language=1033--type=16 --name=1 --language=1033"
                     "--type=24 --name=1 --language=1033";
    std::string names;
    std::istringstream lines(listed.out);
    // Each line is cut before " [", where wrestool goes on with details such as the offset and
    // size, which change with the contents.
    for (std::string line; std::getline(lines, line);)
        names += line.substr(0, line.find(" ["));
    EXPECT_EQ(names, expected_list) << listed.out;

    VersionInfo info = parse_version_info(extract_resource(exe, 16));
    ASSERT_TRUE(info.valid) << info.fault;
    EXPECT_EQ(info.fixed[0], 0xFEEF04BDu);
    // Versions are packed as two 16-bit parts to a number: 3.0.65535.1 gives 3 << 16 | 0 and 65535
    // << 16 | 1. The largest part sits in a high half and needs unsigned arithmetic.
    EXPECT_EQ(info.fixed[2], 3u << 16 | 0u) << "file version, high half";
    EXPECT_EQ(info.fixed[3], 65535u << 16 | 1u) << "file version, low half";
    // The product version comes from --version, while --file-version changes the file version
    // alone.
    EXPECT_EQ(info.fixed[4], 2u << 16 | 1u) << "product version, high half";
    EXPECT_EQ(info.fixed[5], 0u << 16 | 7u) << "product version, low half";
    EXPECT_EQ(info.fixed[8], 0x40004u) << "VOS_NT_WINDOWS32";
    EXPECT_EQ(info.fixed[9], 1u) << "VFT_APP";
    // FileDescription was not given on the command line and takes the product's name. The two
    // version strings keep the text as typed.
    const std::map<std::u16string, std::u16string> strings = {
        {u"CompanyName", u"Acme \"Q\" \\ Gr\u00fc\u00dfe \U0001D11E\tx"},
        {u"FileDescription", u"Acme Viewer"},
        {u"FileVersion", u"3.0.65535.1"},
        {u"OriginalFilename", u"Acme Viewer \u00e9.exe"},
        {u"ProductName", u"Acme Viewer"},
        {u"ProductVersion", u"2.1.0.7"},
    };
    // The count is compared before the loop, because looking up a missing key with [] adds it to
    // the map.
    EXPECT_EQ(info.strings.size(), strings.size());
    for (const auto& [key, value] : strings)
        EXPECT_EQ(utf16_bytes(info.strings[key]), utf16_bytes(value)) << utf16_bytes(key);
    // Language 0x0409 and code page 0x04B0 (Unicode), lowest byte first; they must agree with the
    // name of the string block, "040904B0".
    EXPECT_EQ(info.translation, std::string("\x09\x04\xB0\x04", 4));

    std::string manifest = extract_resource(exe, 24);
    EXPECT_EQ(manifest, read_file(source_dir + "/resources/launcher.manifest"));

    // wrestool rebuilds the .ico file from the group and the single icon resources, so this covers
    // the group's entries and the ids that link them to their images.
    EXPECT_EQ(icon_images(extract_resource(exe, 14, false)), images);

    // The template reached the image as its UTF-16 constant.
    std::u16string template_text = u"{TEMP}\\{PRODUCT}_{VERSION}_{FILE_VERSION}_{RANDOM}";
    // The terminating zero is part of the search, so a longer template that merely starts with
    // this text would not match. The variables are still in braces: packing does not expand them.
    EXPECT_NE(read_file(exe).find(utf16_bytes(template_text + u'\0')), std::string::npos);
}

TEST_F(PackSettings, DefaultsGiveTheDefaultIconAndOneVersionEverywhere) {
    ProgramResult result =
        pack({"--module", "app.dll", "--output", "out/app.exe", "--version", "4.3.2.1", "-q"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string exe = scratch.at("out/app.exe");

    VersionInfo info = parse_version_info(extract_resource(exe, 16));
    ASSERT_TRUE(info.valid) << info.fault;
    EXPECT_EQ(info.fixed[2], 4u << 16 | 3u);
    EXPECT_EQ(info.fixed[3], 2u << 16 | 1u);
    EXPECT_EQ(info.fixed[4], 4u << 16 | 3u);
    EXPECT_EQ(info.fixed[5], 2u << 16 | 1u);
    EXPECT_TRUE(info.strings[u"FileVersion"] == u"4.3.2.1");
    EXPECT_TRUE(info.strings[u"ProductVersion"] == u"4.3.2.1");
    // True for an empty string and for a missing one alike, as [] adds an empty entry for a key
    // that is not there.
    EXPECT_TRUE(info.strings[u"CompanyName"].empty());
    // The default template, whose last component has the per-run variables that the refusals above
    // demand.
    EXPECT_TRUE(read_file(exe).find(utf16_bytes(u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}" +
                                                std::u16string(1, u'\0'))) != std::string::npos);

    std::vector<IconImage> expected = icon_images(read_file(default_icon));
    // An empty list on both sides would make the next comparison pass without comparing any image.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(icon_images(extract_resource(exe, 14, false)), expected);
}

TEST_F(PackSettings, SameInputsGiveTheSameBytesWithoutStampsOrPaths) {
    write_file(scratch.at("app.ico"), two_images);
    std::vector<std::string> exes;
    // Different temporary directories, so that a path from them would show.
    for (const char* run : {"first", "second"}) {
        make_directories(scratch.at(std::string("out/") + run));
        make_directories(scratch.at(std::string("tmp/") + run));
        // The directories differ but the file name stays the same, because the name is stored in
        // the version resource as OriginalFilename.
        std::string output = std::string("out/") + run + "/App.exe";
        ProgramResult result =
            pack({"--module", "app.dll", "--add", "files", "--output", output, "--company", "Acme",
                  "--product", "Viewer", "--version", "1.0.0.0", "--icon", "app.ico", "-q"},
                 {"TMPDIR=" + scratch.at(std::string("tmp/") + run)});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        exes.push_back(read_file(scratch.at(output)));
    }
    // EXPECT_TRUE is used in place of EXPECT_EQ so that a failure doesn't print two whole
    // executables.
    EXPECT_TRUE(exes[0] == exes[1]) << "two packs of the same input differ";

    // Both paths are searched for as bytes and as UTF-16. Widening byte by byte gives the right
    // text as long as the path is ASCII.
    for (const std::string& path : {scratch.path(), source_dir}) {
        EXPECT_EQ(exes[0].find(path), std::string::npos) << path;
        std::u16string wide(path.begin(), path.end());
        EXPECT_EQ(exes[0].find(utf16_bytes(wide)), std::string::npos) << path << " (UTF-16)";
    }

    // Every table of the resource directory has a TimeDateStamp of 0.
    ProgramResult dumped =
        run_program({"x86_64-w64-mingw32-objdump", "-p", scratch.at("out/first/App.exe")});
    ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
    size_t tables = 0;
    for (size_t at = dumped.out.find("Time: "); at != std::string::npos;
         at = dumped.out.find("Time: ", at + 1)) {
        ++tables;
        // The 6 characters of "Time: " are skipped, and the 8 hexadecimal digits after them are
        // the stamp.
        EXPECT_EQ(dumped.out.substr(at + 6, 8), "00000000");
    }
    // The lower bound makes sure that the loop found stamps at all; if objdump worded its output
    // differently, nothing would have been compared.
    EXPECT_GE(tables, 1u + 3u + 3u) << "type, name and language tables of three types";
}

TEST_F(PackSettings, PrintsASummaryUnlessQuiet) {
    ProgramResult result = pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe",
                                 "--write-payload", "payload.bin"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    uint64_t exe_bytes = std::filesystem::file_size(scratch.at("out/app.exe"));
    uint64_t payload_bytes = std::filesystem::file_size(scratch.at("payload.bin"));
    // The module counts as input next to the two added files, of 8 and 5000 bytes, which also
    // explains the 3 entries in the summary.
    uint64_t input_bytes = make_fixture_dll().size() + 8 + 5000;
    char ratio[32];
    // 100.0 comes first so that the division is done in floating point; with integers a ratio
    // below 1 would be cut to 0.
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * payload_bytes / input_bytes);
    EXPECT_EQ(result.out, "wrote 'out/app.exe' (" + std::to_string(exe_bytes) +
                              " bytes): 3 entries, " + std::to_string(input_bytes) +
                              " input bytes, payload " + std::to_string(payload_bytes) +
                              " bytes (" + ratio + " of the input)\n");
    // Standard error is no terminal here: no progress line.
    EXPECT_EQ(result.err, "");

    // Packs again to the same output, so an existing launcher is replaced without a question or a
    // message.
    result = pack({"--module", "app.dll", "--output", "out/app.exe", "--quiet"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

} // namespace
