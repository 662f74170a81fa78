// Build settings: constants of the image (payload array, target directory
// template, company and product names, versions, payload identity, run mode,
// the program's arguments and environment, the progress window).
// The launcher stub defines them as placeholders (launcher/stub/stub_settings.S,
// laid out as format/settings_block_layout.h says) that the packer
// fills for each launcher it writes; each text is a pointer to its value,
// which ends with a zero. Test executables define their own.
#pragma once

#include <cstdint>

extern "C" {
// The payload array: magic, one compressed frame, fill, length marker.
extern const unsigned char onefile_payload[];
// The payload array's total length in bytes.
extern const uint64_t onefile_payload_size;

extern const wchar_t* const onefile_target_template;
extern const wchar_t* const onefile_company_name;
extern const wchar_t* const onefile_product_name;
extern const wchar_t* const onefile_version;
extern const wchar_t* const onefile_file_version;
extern const wchar_t* const onefile_product_version;
// The payload identity: a hash of the payload array in lower-case hexadecimal
// (the {PAYLOAD_ID} variable).
extern const wchar_t* const onefile_payload_id;
// ONEFILE_RUN_MODE_PER_RUN (or empty) or ONEFILE_RUN_MODE_CACHE
// (format/settings_block_layout.h).
extern const wchar_t* const onefile_run_mode;
// The lists of format/settings_block_layout.h: the program's fixed
// arguments and the environment changes, `_length` code units each.
extern const wchar_t* const onefile_program_arguments;
extern const uint32_t onefile_program_arguments_length;
extern const wchar_t* const onefile_program_environment;
extern const uint32_t onefile_program_environment_length;
// The payload's files' total size in decimal digits; empty when unknown.
extern const wchar_t* const onefile_content_size;
// ONEFILE_PROGRESS_WINDOW_ON when a long extraction shows its progress in a
// window; anything else is off.
extern const wchar_t* const onefile_progress_window;
// For a launcher of a program (--exe): the payload entry, "\" between its
// components, that the per-run parent starts itself; empty for a module.
extern const wchar_t* const onefile_program_name;
}

// The payload's total file size, the decimal digits of onefile_content_size.
// @return false when there are none (unknown) or they do not fit 64 bits.
bool read_content_size(uint64_t* size);
