// Build settings for the unit test executables, which link the launcher
// library without a packed payload. The payload here is a valid array whose
// entry stream holds only the end marker; tests that read payloads open arrays
// of their own with open_payload_stream_over.
#include "base/build_settings.h"

extern "C" {
// "MRV", a frame holding the two zero bytes of the end marker (one raw block),
// no fill needed up to offset 16, then the length marker 16.
const unsigned char onefile_payload[] = {'M',  'R',  'V',  0x28, 0xB5, 0x2F, 0xFD, 0x00,
                                         0x88, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint64_t onefile_payload_size = sizeof(onefile_payload);

const wchar_t* const onefile_target_template = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
const wchar_t* const onefile_company_name = L"Test Company";
const wchar_t* const onefile_product_name = L"Test Product";
const wchar_t* const onefile_version = L"1.2.3.4";
const wchar_t* const onefile_file_version = L"1.2.3.5";
const wchar_t* const onefile_product_version = L"1.2.3.6";
const wchar_t* const onefile_payload_id = L"0123456789abcdef0123456789abcdef";
const wchar_t* const onefile_run_mode = L"per-run";
const wchar_t* const onefile_program_arguments = L"";
const uint32_t onefile_program_arguments_length = 0;
const wchar_t* const onefile_program_environment = L"";
const uint32_t onefile_program_environment_length = 0;
const wchar_t* const onefile_content_size = L"";
const wchar_t* const onefile_progress_window = L"";
const wchar_t* const onefile_program_name = L"";
}
