// The payload entry loop.
#pragma once

// Sets cleanup_armed, then reads the entries. Parent instance: writes every
// entry below target_directory_path and returns after the end marker, having
// closed the payload stream. Child instance: records the first entry's path in
// application_module_path and hands over to the application module; it does
// not return then.
void extract_payload_entries();
