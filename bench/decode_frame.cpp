// bench-decode: the decoding part of the extraction limit. Decodes the frame
// of a payload array natively, on one thread, the way the launcher's reader
// does (a fresh context with default parameters, the input after the magic,
// a 131072-byte output buffer drained after every call), and prints
//
//   decode_us=... content=... window=...
//
// With --entry-stream FILE, a second, untimed pass writes the decoded entry
// stream to FILE (the input of bench-writer).
//
//   bench-decode PAYLOAD_ARRAY [--entry-stream FILE]
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t magic_size = 3;
constexpr size_t window_capacity = 131072;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench-decode: %s\n", message.c_str());
    std::exit(1);
}

// Decodes the whole frame; each window's worth of output goes to `sink`
// (nullptr: dropped). @return the content size.
unsigned long long decode(const std::string& array, std::FILE* sink) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr)
        fail("no context");
    std::vector<char> window(window_capacity);
    ZSTD_inBuffer input = {array.data() + magic_size, array.size() - magic_size, 0};
    unsigned long long content = 0;
    for (;;) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result))
            fail(ZSTD_getErrorName(result));
        content += output.pos;
        if (sink != nullptr && std::fwrite(window.data(), 1, output.pos, sink) != output.pos)
            fail("cannot write the entry stream");
        if (result == 0)
            break;
        if (output.pos == 0 && input.pos == input.size)
            fail("truncated frame");
    }
    ZSTD_freeDCtx(context);
    return content;
}

// The window size that the frame's header declares (RFC 8878, 3.1.1.1.2);
// 0 for a single-segment frame, whose window is its content.
unsigned long long frame_window(const std::string& array) {
    if (array.size() < magic_size + 6)
        fail("no frame header");
    unsigned char descriptor = static_cast<unsigned char>(array[magic_size + 4]);
    if (descriptor & 0x20)
        return 0;
    unsigned char window = static_cast<unsigned char>(array[magic_size + 5]);
    unsigned long long base = 1ull << (10 + (window >> 3));
    return base + base / 8 * (window & 7);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--entry-stream"))
        fail("usage: bench-decode PAYLOAD_ARRAY [--entry-stream FILE]");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + argv[1]);
    std::string array((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    unsigned long long window = frame_window(array);

    auto started = std::chrono::steady_clock::now();
    unsigned long long content = decode(array, nullptr);
    auto ended = std::chrono::steady_clock::now();
    long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(ended - started).count();
    std::printf("decode_us=%lld content=%llu window=%llu\n", micros, content, window);

    if (argc == 4) {
        std::FILE* sink = std::fopen(argv[3], "wb");
        if (sink == nullptr)
            fail(std::string("cannot write ") + argv[3]);
        decode(array, sink);
        if (std::fclose(sink) != 0)
            fail(std::string("cannot write ") + argv[3]);
    }
    return 0;
}
