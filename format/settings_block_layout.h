// The layout of the launcher's settings block: the start of the section
// ".onefile", which the launcher stub (launcher/stub/stub_settings.S) defines
// with placeholders, the packer fills (packer/build_settings_block.cpp) and
// the inspection reads back (packer/inspect_launcher.cpp). Plain #defines,
// so that the stub's assembler source includes the same facts; the C++ names
// follow below.
//
// All integers little-endian, offsets from the section's start:
//   +0   8 bytes  signature: "ONEFILE" and the layout number
//   +8   u64      offset of the payload array (a multiple of 8)
//   +16  u64      the payload array's length (the symbol onefile_payload_size)
//   +24  u32      number of settings, N
//   +28  u32      zero
//   +32  N records of u32 fields: key offset, key length in bytes (ASCII, no
//        terminator), value offset, value length in UTF-16 code units (the
//        value is followed by a zero code unit); in layouts 2 and 3 also the
//        value's capacity in code units, the terminating zero included
// then the keys. In layout 2 the value slots follow (each aligned 2, zero
// past the value), then the payload array (onefile_payload), which ends the
// section. In layout 3, the stub's, the payload array follows the keys and
// one empty value, and the packer writes each launcher's values after the
// array (from its first 8-byte boundary on, aligned 2): they take only
// their own length in the file, and the array stays where the code refers
// to it. Layout 1 was written by an assembler at pack time and had no
// capacities; layout 2 is filled in place (the program runner's block, and
// the stubs of earlier packers). Readers find a setting by its key and its
// value by the value offset, so settings added to the stub later (the
// payload identity and the run mode came after the first six) change
// nothing for the others: a launcher without a key reads as that setting's
// default.
#pragma once

#define ONEFILE_SETTINGS_SIGNATURE "ONEFILE"
#define ONEFILE_SETTINGS_LAYOUT 3
#define ONEFILE_SETTINGS_LAYOUT_SLOTS 2

#define ONEFILE_SETTINGS_PAYLOAD_OFFSET_FIELD 8
#define ONEFILE_SETTINGS_PAYLOAD_SIZE_FIELD 16
#define ONEFILE_SETTINGS_COUNT_FIELD 24
#define ONEFILE_SETTINGS_HEADER_SIZE 32

#define ONEFILE_SETTINGS_RECORD_KEY_FIELD 0
#define ONEFILE_SETTINGS_RECORD_KEY_LENGTH_FIELD 4
#define ONEFILE_SETTINGS_RECORD_VALUE_FIELD 8
#define ONEFILE_SETTINGS_RECORD_VALUE_LENGTH_FIELD 12
#define ONEFILE_SETTINGS_RECORD_CAPACITY_FIELD 16
#define ONEFILE_SETTINGS_RECORD_SIZE 20
#define ONEFILE_SETTINGS_RECORD_SIZE_LAYOUT_1 16

// The payload array's offset and length are multiples of this.
#define ONEFILE_SETTINGS_PAYLOAD_ALIGNMENT 8

// The settings of the stub: keys and slot capacities in UTF-16 code units,
// the terminating zero included. The template's slot is larger than the
// target directory path (4096 code units): a template that cannot expand
// into it is the launcher's to refuse, at run time.
#define ONEFILE_SETTINGS_COUNT 13
#define ONEFILE_SETTING_KEY_TARGET_TEMPLATE "target_template"
#define ONEFILE_SETTING_KEY_COMPANY_NAME "company_name"
#define ONEFILE_SETTING_KEY_PRODUCT_NAME "product_name"
#define ONEFILE_SETTING_KEY_VERSION "version"
#define ONEFILE_SETTING_KEY_FILE_VERSION "file_version"
#define ONEFILE_SETTING_KEY_PRODUCT_VERSION "product_version"
#define ONEFILE_SETTING_KEY_PAYLOAD_ID "payload_id"
#define ONEFILE_SETTING_KEY_RUN_MODE "run_mode"
#define ONEFILE_SETTING_KEY_PROGRAM_ARGUMENTS "program_arguments"
#define ONEFILE_SETTING_KEY_PROGRAM_ENVIRONMENT "program_environment"
#define ONEFILE_SETTING_KEY_CONTENT_SIZE "content_size"
#define ONEFILE_SETTING_KEY_PROGRESS_WINDOW "progress_window"
#define ONEFILE_SETTING_CAPACITY_TARGET_TEMPLATE 8192
#define ONEFILE_SETTING_CAPACITY_NAME 1024
#define ONEFILE_SETTING_CAPACITY_VERSION 64
// Room for a whole SHA-256 in hexadecimal, though the identity uses a prefix.
#define ONEFILE_SETTING_CAPACITY_PAYLOAD_ID 65
#define ONEFILE_SETTING_CAPACITY_RUN_MODE 16
#define ONEFILE_SETTING_CAPACITY_PROGRAM_ARGUMENTS 4096
#define ONEFILE_SETTING_CAPACITY_PROGRAM_ENVIRONMENT 4096
// The total size of the payload's files in decimal, which the launcher
// checks against the free space before it writes; empty: unknown (a payload
// given as it stands), no check.
#define ONEFILE_SETTING_CAPACITY_CONTENT_SIZE 24
// Whether a long extraction shows its progress in a window: "on" or "off";
// empty (a stub's placeholder, a launcher of an older packer) is off.
#define ONEFILE_SETTING_CAPACITY_PROGRESS_WINDOW 8
#define ONEFILE_PROGRESS_WINDOW_ON "on"
#define ONEFILE_PROGRESS_WINDOW_OFF "off"
// The stub's "program" setting (ONEFILE_SETTING_KEY_PROGRAM, of the room
// ONEFILE_SETTING_CAPACITY_PROGRAM below): for a launcher of a program
// (--exe), the payload entry that the per-run parent starts itself, as the
// program runner's own setting names it; empty for a module. A launcher of
// an older packer lacks it and starts a child instance, which runs the
// runner.

// The two list settings: the arguments that the program gets before the
// user's, and the environment changes made before the application starts.
// A list is its items one after another, each followed by a zero code unit;
// the record's value length counts them all, so empty items keep their
// places (the launcher reads the length through a symbol at the record's
// value length field). Each item of the environment list starts with its
// operation, ONEFILE_ENVIRONMENT_SET or ONEFILE_ENVIRONMENT_PREPEND, then
// NAME=VALUE. Values are unexpanded: they may name template variables
// (format/template_variables.h), "{{" and "}}" standing for literal
// braces.
#define ONEFILE_ENVIRONMENT_SET '='
#define ONEFILE_ENVIRONMENT_PREPEND '+'

// The run mode's values. Per-run: a fresh target directory for every run,
// deleted at its end; an empty value (a stub's placeholder) means the same.
// Cache: one directory per build, filled by the first run and kept.
#define ONEFILE_RUN_MODE_PER_RUN "per-run"
#define ONEFILE_RUN_MODE_CACHE "cache"

// The settings of the program runner (runner/runner_settings.S), a block of
// layout 2 without a payload: the payload entry that it starts, in
// the room of an entry name. The stub's block has the same setting.
#define ONEFILE_RUNNER_SETTINGS_COUNT 1
#define ONEFILE_SETTING_KEY_PROGRAM "program"
#define ONEFILE_SETTING_CAPACITY_PROGRAM 1024

#ifndef __ASSEMBLER__

#include <cstddef>

constexpr char settings_section_name[] = ".onefile";
constexpr char settings_block_signature[] = ONEFILE_SETTINGS_SIGNATURE; // 7 bytes and a NUL
constexpr size_t settings_block_signature_size = sizeof settings_block_signature - 1;
constexpr unsigned char settings_block_layout = ONEFILE_SETTINGS_LAYOUT;
constexpr unsigned char settings_block_layout_slots = ONEFILE_SETTINGS_LAYOUT_SLOTS;
constexpr size_t settings_block_header_size = ONEFILE_SETTINGS_HEADER_SIZE;
constexpr size_t settings_payload_offset_field = ONEFILE_SETTINGS_PAYLOAD_OFFSET_FIELD;
constexpr size_t settings_payload_size_field = ONEFILE_SETTINGS_PAYLOAD_SIZE_FIELD;
constexpr size_t settings_count_field = ONEFILE_SETTINGS_COUNT_FIELD;
constexpr size_t settings_record_key = ONEFILE_SETTINGS_RECORD_KEY_FIELD;
constexpr size_t settings_record_key_length = ONEFILE_SETTINGS_RECORD_KEY_LENGTH_FIELD;
constexpr size_t settings_record_value = ONEFILE_SETTINGS_RECORD_VALUE_FIELD;
constexpr size_t settings_record_value_length = ONEFILE_SETTINGS_RECORD_VALUE_LENGTH_FIELD;
constexpr size_t settings_record_capacity = ONEFILE_SETTINGS_RECORD_CAPACITY_FIELD;
constexpr size_t settings_payload_alignment = ONEFILE_SETTINGS_PAYLOAD_ALIGNMENT;

// The size of a record in a block of `layout` (1, 2 or 3).
constexpr size_t settings_record_size(unsigned layout) {
    return layout == 1 ? ONEFILE_SETTINGS_RECORD_SIZE_LAYOUT_1 : ONEFILE_SETTINGS_RECORD_SIZE;
}

#endif
