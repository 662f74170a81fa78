// The 11-character random tag that makes a target directory name unique.
#pragma once

#include <cstdint>

constexpr int random_tag_length = 11;

// Writes the tag for `seed` (0 is taken as 1) and a terminating NUL into
// `tag`: eight xorshift32 steps, their low bytes base64url-encoded without
// padding. The seed 1 gives "IQHFT9HQGrI".
void make_random_tag(uint32_t seed, wchar_t tag[random_tag_length + 1]);

// A fresh seed from the process id, the performance counter and the address
// of a stack variable.
uint32_t draw_random_seed();
