// Fuzz target: the launcher's payload reader over a whole payload array
// (magic, frame, fill, length marker) as the input; see payload_check.h.
#include "tests/fuzz/payload_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_payload_array(data, size);
    return 0;
}
