// The program runner's one setting: the payload entry it starts, a
// placeholder that onefile-pack fills for each launcher it writes, as it
// fills the stub's (launcher/stub/stub_settings.S). A block of layout 2
// (format/settings_block_layout.h: the slot filled in place) in a section
// .onefile of the same name, without a payload: the array's place is the block's end and
// its length zero. The runner's code sees the slot through the pointer
// onefile_program_name (runner/runner_settings.h), as the stub's code sees
// its settings.
#include "format/settings_block_layout.h"
#include "format/settings_block.inc"

        .section .onefile,"dr"
        settings_block_header ONEFILE_SETTINGS_LAYOUT_SLOTS, ONEFILE_RUNNER_SETTINGS_COUNT, .Lno_payload, .Lno_payload

.Lrecords:
        settings_record .Lkey_program, .Lprogram_slot, ONEFILE_SETTING_CAPACITY_PROGRAM
.if . - .Lrecords != ONEFILE_RUNNER_SETTINGS_COUNT * ONEFILE_SETTINGS_RECORD_SIZE
        .error "the records are not of the settings block layout's size and count"
.endif

.Lkey_program:          .ascii ONEFILE_SETTING_KEY_PROGRAM
.Lkey_program_end:

        settings_slot .Lprogram_slot, ONEFILE_SETTING_CAPACITY_PROGRAM

        .p2align 3
.Lno_payload:

// The slot's address, as the stub's code sees its own settings: through a
// pointer.
        .section .rdata,"dr"
        .p2align 3
        .globl onefile_program_name
onefile_program_name:
        .quad .Lprogram_slot
