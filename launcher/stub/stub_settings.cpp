// The stub's settings as the launcher code sees them (base/build_settings.h):
// each text where its record's value offset (stub_settings.S) points from
// the block's start. The packer writes a launcher's values after its payload
// and their offsets into the records; the loader maps them with the rest of
// the section, and these pointers are set before the entry runs.
#include "base/build_settings.h"

extern "C" {
extern const unsigned char onefile_settings_block[];
extern const uint32_t onefile_target_template_offset;
extern const uint32_t onefile_company_name_offset;
extern const uint32_t onefile_product_name_offset;
extern const uint32_t onefile_version_offset;
extern const uint32_t onefile_file_version_offset;
extern const uint32_t onefile_product_version_offset;
extern const uint32_t onefile_payload_id_offset;
extern const uint32_t onefile_run_mode_offset;
extern const uint32_t onefile_program_arguments_offset;
extern const uint32_t onefile_program_environment_offset;
extern const uint32_t onefile_content_size_offset;
extern const uint32_t onefile_progress_window_offset;
extern const uint32_t onefile_program_name_offset;
}

namespace {

const wchar_t* text_at(uint32_t offset) {
    return reinterpret_cast<const wchar_t*>(onefile_settings_block + offset);
}

} // namespace

extern "C" {
const wchar_t* const onefile_target_template = text_at(onefile_target_template_offset);
const wchar_t* const onefile_company_name = text_at(onefile_company_name_offset);
const wchar_t* const onefile_product_name = text_at(onefile_product_name_offset);
const wchar_t* const onefile_version = text_at(onefile_version_offset);
const wchar_t* const onefile_file_version = text_at(onefile_file_version_offset);
const wchar_t* const onefile_product_version = text_at(onefile_product_version_offset);
const wchar_t* const onefile_payload_id = text_at(onefile_payload_id_offset);
const wchar_t* const onefile_run_mode = text_at(onefile_run_mode_offset);
const wchar_t* const onefile_program_arguments = text_at(onefile_program_arguments_offset);
const wchar_t* const onefile_program_environment = text_at(onefile_program_environment_offset);
const wchar_t* const onefile_content_size = text_at(onefile_content_size_offset);
const wchar_t* const onefile_progress_window = text_at(onefile_progress_window_offset);
const wchar_t* const onefile_program_name = text_at(onefile_program_name_offset);
}
