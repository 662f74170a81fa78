// onefile-make-payload: writes payload arrays for tests, well-formed or
// deliberately damaged, from files and explicit entry names.
//
//   onefile-make-payload [options] --output FILE
//     --entry NAME=PATH   an entry named NAME (UTF-8) with the bytes of PATH
//     --empty NAME        an entry of size 0
//     --no-end-marker     leave the end marker out of the entry stream
//     --trailing HEX      bytes after the end marker, inside the frame
//     --raw               store the entry stream in raw blocks (hand-written
//                         frame, window descriptor given by --window)
//     --window HEX        window descriptor byte of a --raw frame (default 88)
//     --magic TEXT        three bytes in place of "MRV"
//     --checksum          a compressed frame as the packer writes it: with the
//                         content checksum, without the content size
//     --window-log N      a compressed frame's window: 2^N bytes (default: the
//                         library's choice for the content)
//     --truncate N        cut the frame to its first N bytes; a negative N
//                         drops -N bytes from its end
//     --flip OFFSET       invert the byte at OFFSET of the frame; a negative
//                         OFFSET counts from its end (-1: the last byte)
//     --size-lie N        write N as the last entry's size (content unchanged);
//                         +N writes the true size plus N
#include "format/entry_stream.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "onefile-make-payload: %s\n", message.c_str());
    std::exit(1);
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-8 to UTF-16; the test inputs are valid UTF-8.
std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t point = 0;
        size_t extra = 0;
        if (c < 0x80) {
            point = c;
        } else if ((c & 0xE0) == 0xC0) {
            point = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            point = c & 0x0F;
            extra = 2;
        } else {
            point = c & 0x07;
            extra = 3;
        }
        if (i + extra >= text.size())
            fail("bad UTF-8 in " + text);
        for (size_t k = 1; k <= extra; ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        if (point >= 0x10000) {
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
    }
    return out;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void check(size_t result) {
    if (ZSTD_isError(result))
        fail(ZSTD_getErrorName(result));
}

std::string compress_frame(const std::string& content, bool checksum, int window_log) {
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr)
        fail("no compression context");
    check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3));
    if (checksum) {
        check(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1));
        check(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0));
    }
    if (window_log != 0)
        check(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log));
    size_t size =
        ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    check(size);
    ZSTD_freeCCtx(context);
    frame.resize(size);
    return frame;
}

// An offset into a frame of `size` bytes; a negative one counts from its end.
// @return false when it lies outside the frame.
bool frame_offset(long long offset, size_t size, size_t* at) {
    long long position = offset < 0 ? static_cast<long long>(size) + offset : offset;
    if (position < 0 || position >= static_cast<long long>(size))
        return false;
    *at = static_cast<size_t>(position);
    return true;
}

// A frame without content size and checksum whose blocks are raw copies.
std::string raw_frame(const std::string& content, unsigned char window_descriptor) {
    std::string frame = "\x28\xB5\x2F\xFD";
    frame.push_back('\0');
    frame.push_back(static_cast<char>(window_descriptor));
    size_t offset = 0;
    do {
        size_t block = std::min<size_t>(content.size() - offset, 65536);
        bool last = offset + block == content.size();
        uint32_t header = static_cast<uint32_t>(block << 3) | (last ? 1u : 0u);
        frame.push_back(static_cast<char>(header & 0xFF));
        frame.push_back(static_cast<char>((header >> 8) & 0xFF));
        frame.push_back(static_cast<char>((header >> 16) & 0xFF));
        frame.append(content, offset, block);
        offset += block;
    } while (offset < content.size());
    return frame;
}

} // namespace

int main(int argc, char** argv) {
    std::string stream, output, magic = "MRV", trailing;
    bool end_marker = true, raw = false, checksum = false, truncating = false, flipping = false;
    bool size_lie_relative = false;
    unsigned char window = 0x88;
    long long truncate = 0, flip = 0, size_lie = -1;
    int window_log = 0;
    size_t last_size_offset = std::string::npos;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value after " + option);
            return argv[++i];
        };
        if (option == "--entry") {
            std::string spec = value();
            size_t equals = spec.find('=');
            if (equals == std::string::npos)
                fail("--entry wants NAME=PATH");
            std::string content = read_whole(spec.substr(equals + 1));
            append_entry(stream, utf16(spec.substr(0, equals)), content);
            last_size_offset = stream.size() - content.size() - 8;
        } else if (option == "--empty") {
            append_entry(stream, utf16(value()), std::string());
            last_size_offset = stream.size() - 8;
        } else if (option == "--no-end-marker") {
            end_marker = false;
        } else if (option == "--trailing") {
            trailing = from_hex(value());
        } else if (option == "--raw") {
            raw = true;
        } else if (option == "--window") {
            window = static_cast<unsigned char>(std::stoul(value(), nullptr, 16));
        } else if (option == "--magic") {
            magic = value();
            if (magic.size() != 3)
                fail("--magic wants three bytes");
        } else if (option == "--window-log") {
            window_log = std::stoi(value());
        } else if (option == "--checksum") {
            checksum = true;
        } else if (option == "--truncate") {
            truncate = std::stoll(value());
            truncating = true;
        } else if (option == "--flip") {
            flip = std::stoll(value());
            flipping = true;
        } else if (option == "--size-lie") {
            std::string text = value();
            size_lie_relative = !text.empty() && text[0] == '+';
            size_lie = std::stoll(size_lie_relative ? text.substr(1) : text);
        } else if (option == "--output") {
            output = value();
        } else {
            fail("unknown option " + option);
        }
    }
    if (output.empty())
        fail("--output is required");
    if (size_lie >= 0) {
        if (last_size_offset == std::string::npos)
            fail("--size-lie needs an entry");
        uint64_t size = static_cast<uint64_t>(size_lie);
        if (size_lie_relative)
            size += stream.size() - last_size_offset - 8;
        for (int k = 0; k < 8; ++k)
            stream[last_size_offset + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
    }
    if (end_marker)
        append_end_marker(stream);
    stream += trailing;

    std::string frame =
        raw ? raw_frame(stream, window) : compress_frame(stream, checksum, window_log);
    size_t at = 0;
    // A cut at or past the frame's end leaves it whole.
    if (truncating && frame_offset(truncate, frame.size(), &at))
        frame.resize(at);
    if (flipping) {
        if (!frame_offset(flip, frame.size(), &at))
            fail("--flip lies outside the frame");
        frame[at] = static_cast<char>(~frame[at]);
    }
    std::string array = make_payload_array(frame);
    array.replace(0, 3, magic);

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(array.data(), static_cast<std::streamsize>(array.size()));
    if (!out)
        fail("cannot write " + output);
    return 0;
}
