// The stream over the launcher's own payload array: apart from the reader, so
// that the reader builds without the image's build settings.
#include "payload/payload_stream.h"

#include "base/build_settings.h"

void open_payload_stream() {
    open_payload_stream_over(onefile_payload, onefile_payload_size);
}
