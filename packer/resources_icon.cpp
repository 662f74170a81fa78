#include "packer/resources_icon.h"

#include "format/little_endian.h"
#include "packer/host_files.h"
#include "packer/pack_error.h"
#include "packer/platform.h"

#include <cerrno>
#include <cstdint>
#include <memory>

namespace {

constexpr size_t header_size = 6;
constexpr size_t directory_entry_size = 16;
constexpr size_t bitmap_header_size = 40;
const char png_signature[] = "\x89PNG\r\n\x1a\n";

// A PNG signature followed by the IHDR chunk of 13 bytes.
bool starts_like_png(const std::string& image) {
    // 16 bytes cover the 8-byte signature, the chunk's length and its type. The lengths are passed
    // explicitly because the chunk length begins with zero bytes, which would end a C string.
    return image.size() >= 16 && image.compare(0, 8, png_signature, 8) == 0 &&
           image.compare(8, 8, std::string("\0\0\0\x0dIHDR", 8)) == 0;
}

bool starts_like_bitmap(const std::string& image) {
    if (image.size() < bitmap_header_size)
        return false;
    uint32_t header = get_le32(image, 0);
    // Read as signed so that negative sizes are refused: 0xFFFFFFE0 is -32, not a huge width.
    int32_t width = static_cast<int32_t>(get_le32(image, 4));
    int32_t height = static_cast<int32_t>(get_le32(image, 8));
    uint32_t planes = get_le16(image, 12);
    uint32_t depth = get_le16(image, 14);
    bool usual_depth =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return header >= bitmap_header_size && header <= image.size() && width > 0 && height > 0 &&
           planes == 1 && usual_depth;
}

} // namespace

std::string read_icon_file(const std::string& path) {
    std::string bytes = read_whole_file(path, "the icon");
    check_icon_bytes(bytes, path);
    return bytes;
}

void check_icon_bytes(const std::string& bytes, const std::string& path) {
    // Does not return, so each check below can rely on the ones before it.
    auto refuse = [&path](const std::string& fault) {
        throw PackError("the icon " + shown_path(path) + " is not an icon file: " + fault);
    };
    if (bytes.size() < header_size)
        refuse("it is shorter than an icon header");
    if (get_le16(bytes, 0) != 0)
        refuse("the header's reserved field is not 0");
    if (get_le16(bytes, 2) != 1)
        refuse("the header's type is " + std::to_string(get_le16(bytes, 2)) + ", not 1 (icon)");
    size_t count = get_le16(bytes, 4);
    if (count == 0)
        refuse("it holds no image");
    // The count has 16 bits, so this cannot overflow: one image ends the directory at 22, the
    // largest count, 65535, at 1048566.
    size_t directory_end = header_size + count * directory_entry_size;
    if (directory_end > bytes.size())
        refuse("its directory of " + std::to_string(count) + " images does not fit in the file");

    for (size_t index = 0; index < count; ++index) {
        size_t entry = header_size + index * directory_entry_size;
        // Held in 64 bits so that the sum below cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32
        // bits and pass the range check.
        uint64_t size = get_le32(bytes, entry + 8);
        uint64_t offset = get_le32(bytes, entry + 12);
        std::string image = "image " + std::to_string(index + 1);
        if (size == 0)
            refuse(image + " is empty");
        if (offset < directory_end)
            refuse(image + " overlaps the icon directory");
        if (offset + size > bytes.size())
            refuse(image + " reaches past the end of the file");
        std::string data = bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
        if (!starts_like_png(data) && !starts_like_bitmap(data))
            refuse(image + " is neither a PNG nor a bitmap");
    }
}

IconResources icon_resources(const std::string& icon_file, uint16_t first_icon_id) {
    IconResources resources;
    size_t count = get_le16(icon_file, 4);
    // The six header bytes serve the group as they are, including the count, which matches the
    // entries appended below.
    resources.group = icon_file.substr(0, header_size);
    for (size_t index = 0; index < count; ++index) {
        size_t entry = header_size + index * directory_entry_size;
        uint32_t planes = get_le16(icon_file, entry + 4);
        uint32_t bit_count = get_le16(icon_file, entry + 6);
        uint32_t colors = static_cast<unsigned char>(icon_file[entry + 2]);
        // With 16 colors the loop passes 1, 2, 4 and 8 and stops at 4 bits.
        if (bit_count == 0) {
            while ((1u << bit_count) < colors)
                ++bit_count;
        }
        uint32_t size = get_le32(icon_file, entry + 8);
        resources.images.push_back(icon_file.substr(get_le32(icon_file, entry + 12), size));
        // GRPICONDIRENTRY: width, height, color count, reserved, planes, bit
        // count, size, then the icon's resource id in place of the offset.
        std::string& group = resources.group;
        // A group entry has 14 bytes, not 16: the 4-byte offset gives way to a 2-byte id. The
        // reserved byte is written as 0 whatever the file holds.
        group += icon_file.substr(entry, 3);
        group.push_back('\0');
        for (uint32_t value : {planes == 0 ? 1 : planes, bit_count})
            append_le(group, value, 2);
        append_le(group, size, 4);
        // With a first id of 1, three images get 1, 2 and 3. Only 16 bits are stored, so the last
        // id must not exceed 65535.
        uint32_t id = first_icon_id + static_cast<uint32_t>(index);
        append_le(group, id, 2);
    }
    return resources;
}
