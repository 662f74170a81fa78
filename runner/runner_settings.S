// The program runner's one setting: the payload entry it starts, a
// placeholder that onefile-pack fills for each launcher it writes, as it
// fills the stub's (launcher/stub/stub_settings.S). A block of the same
// layout (format/settings_block_layout.h) in a section .onefile of
// the same name, without a payload: the array's place is the block's end and
// its length zero. The runner's code sees the slot as onefile_program_name
// (runner/runner_settings.h).
#include "format/settings_block_layout.h"
#include "format/settings_block.inc"

        .section .onefile,"dr"
        settings_block_header ONEFILE_RUNNER_SETTINGS_COUNT, .Lno_payload, .Lno_payload

.Lrecords:
        settings_record .Lkey_program, onefile_program_name, ONEFILE_SETTING_CAPACITY_PROGRAM
.if . - .Lrecords != ONEFILE_RUNNER_SETTINGS_COUNT * ONEFILE_SETTINGS_RECORD_SIZE
        .error "the records are not of the settings block layout's size and count"
.endif

.Lkey_program:          .ascii ONEFILE_SETTING_KEY_PROGRAM
.Lkey_program_end:

        settings_slot onefile_program_name, ONEFILE_SETTING_CAPACITY_PROGRAM

        .p2align 3
.Lno_payload:
