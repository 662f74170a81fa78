// Fuzz target: the launcher's payload reader over an entry stream, the
// frame's content, as the input. The harness compresses it into a sound
// payload array, so that the fuzzer varies names, sizes and where entries
// meet the reader's window rather than the compressed bytes; the checks are
// those of payload_check.h.
#include "tests/fuzz/entry_stream_payload.h"
#include "tests/fuzz/payload_check.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string array = payload_from_entry_stream(data, size);
    check_payload_array(reinterpret_cast<const uint8_t*>(array.data()), array.size());
    return 0;
}
