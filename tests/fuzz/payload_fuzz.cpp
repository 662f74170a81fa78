// Fuzz target: the launcher's payload reader over a whole payload array
// (magic, frame, fill, length marker) as the input; see payload_check.h.
#include "launcher/build_settings.h"
#include "tests/fuzz/payload_check.h"

// The image's payload constants, which open_payload_stream would read; the
// harness opens the reader over its input instead.
extern "C" const unsigned char onefile_payload[] = {0};
extern "C" const uint64_t onefile_payload_size = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_payload_array(data, size);
    return 0;
}
