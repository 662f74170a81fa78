#include "paths/random_tag.h"

#include "format/template_variables.h"

#include <windows.h>

namespace {

constexpr int tag_byte_count = 8;

// Marsaglia's xorshift32 step.
uint32_t xorshift32(uint32_t state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

void make_random_tag(uint32_t seed, wchar_t tag[random_tag_length + 1]) {
    uint32_t state = seed == 0 ? 1 : seed;
    uint64_t bits = 0;
    for (int i = 0; i < tag_byte_count; ++i) {
        state = xorshift32(state);
        bits = (bits << 8) | (state & 0xFF);
    }

    // 64 bits, first byte first, read in groups of 6 from the top; the last
    // group has only 4 bits left and is padded with two zero bits.
    for (int i = 0; i < random_tag_length; ++i) {
        int shift = 58 - 6 * i;
        uint64_t group = shift >= 0 ? bits >> shift : bits << -shift;
        tag[i] = static_cast<wchar_t>(base64url_alphabet[group & 0x3F]);
    }
    tag[random_tag_length] = L'\0';
}

uint32_t draw_random_seed() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    auto count = static_cast<uint64_t>(counter.QuadPart);
    auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter));
    return static_cast<uint32_t>(GetCurrentProcessId()) ^ static_cast<uint32_t>(count >> 32) ^
           static_cast<uint32_t>(count) ^ static_cast<uint32_t>(address >> 32) ^
           static_cast<uint32_t>(address);
}
