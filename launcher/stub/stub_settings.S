// The build settings of the launcher stub: placeholders that onefile-pack
// fills for each launcher it writes, in the section .onefile, which the
// stub's linker script (launcher_stub.ld) places after every other section
// of the image so that the packer can replace and grow it. The launcher code
// sees the settings as the constants of base/build_settings.h, which
// stub_settings.cpp points at the values where the records' offsets say:
// after the payload, where the packer writes them, so that a launcher
// carries its values' own length and not the settings' room. It never
// learns that they were filled after the link.
//
// The block's layout, its keys and the values' capacities are those of
// format/settings_block_layout.h, which the packer reads and writes
// by; the macros of format/settings_block.inc lay it out and check it.
#include "format/settings_block_layout.h"
#include "format/settings_block.inc"

        .section .onefile,"dr"
        .p2align 3
        .globl onefile_settings_block
onefile_settings_block:
        settings_block_header ONEFILE_SETTINGS_LAYOUT, ONEFILE_SETTINGS_COUNT, onefile_payload, .Lpayload_end, onefile_payload_size

.Lrecords:
        settings_moved_record .Lkey_template, onefile_target_template_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_TARGET_TEMPLATE
        settings_moved_record .Lkey_company, onefile_company_name_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_NAME
        settings_moved_record .Lkey_product, onefile_product_name_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_NAME
        settings_moved_record .Lkey_version, onefile_version_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_VERSION
        settings_moved_record .Lkey_file_version, onefile_file_version_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_VERSION
        settings_moved_record .Lkey_product_version, onefile_product_version_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_VERSION
        settings_moved_record .Lkey_payload_id, onefile_payload_id_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_PAYLOAD_ID
        settings_moved_record .Lkey_run_mode, onefile_run_mode_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_RUN_MODE
        settings_moved_record .Lkey_program_arguments, onefile_program_arguments_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_PROGRAM_ARGUMENTS, onefile_program_arguments_length
        settings_moved_record .Lkey_program_environment, onefile_program_environment_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_PROGRAM_ENVIRONMENT, onefile_program_environment_length
        settings_moved_record .Lkey_content_size, onefile_content_size_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_CONTENT_SIZE
        settings_moved_record .Lkey_progress_window, onefile_progress_window_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_PROGRESS_WINDOW
        settings_moved_record .Lkey_program, onefile_program_name_offset, .Lempty_value, ONEFILE_SETTING_CAPACITY_PROGRAM
.if . - .Lrecords != ONEFILE_SETTINGS_COUNT * ONEFILE_SETTINGS_RECORD_SIZE
        .error "the records are not of the settings block layout's size and count"
.endif

.Lkey_template:         .ascii ONEFILE_SETTING_KEY_TARGET_TEMPLATE
.Lkey_template_end:
.Lkey_company:          .ascii ONEFILE_SETTING_KEY_COMPANY_NAME
.Lkey_company_end:
.Lkey_product:          .ascii ONEFILE_SETTING_KEY_PRODUCT_NAME
.Lkey_product_end:
.Lkey_version:          .ascii ONEFILE_SETTING_KEY_VERSION
.Lkey_version_end:
.Lkey_file_version:     .ascii ONEFILE_SETTING_KEY_FILE_VERSION
.Lkey_file_version_end:
.Lkey_product_version:  .ascii ONEFILE_SETTING_KEY_PRODUCT_VERSION
.Lkey_product_version_end:
.Lkey_payload_id:       .ascii ONEFILE_SETTING_KEY_PAYLOAD_ID
.Lkey_payload_id_end:
.Lkey_run_mode:         .ascii ONEFILE_SETTING_KEY_RUN_MODE
.Lkey_run_mode_end:
.Lkey_program_arguments: .ascii ONEFILE_SETTING_KEY_PROGRAM_ARGUMENTS
.Lkey_program_arguments_end:
.Lkey_program_environment: .ascii ONEFILE_SETTING_KEY_PROGRAM_ENVIRONMENT
.Lkey_program_environment_end:
.Lkey_content_size:     .ascii ONEFILE_SETTING_KEY_CONTENT_SIZE
.Lkey_content_size_end:
.Lkey_progress_window:  .ascii ONEFILE_SETTING_KEY_PROGRESS_WINDOW
.Lkey_progress_window_end:
.Lkey_program:          .ascii ONEFILE_SETTING_KEY_PROGRAM
.Lkey_program_end:

// Every value of the stub: empty. The packer writes each launcher's values
// after its payload and their offsets into the records.
        .p2align 1
.Lempty_value:
        .short 0

// The stub's own payload: "MRV", a frame holding only the end marker, the
// length marker. The packer replaces it with each launcher's payload.
        .p2align 3
        .globl onefile_payload
onefile_payload:
        .byte 0x4D, 0x52, 0x56, 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .quad 16
.Lpayload_end:
