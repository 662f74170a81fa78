# The build settings of the launcher stub: placeholders of fixed capacity that
# onefile-pack fills for each launcher it writes, in the section .onefile,
# which the stub's linker script (launcher_stub.ld) places after every other
# section of the image so that the packer can replace and grow it. The
# launcher code sees these symbols as the constants of launcher/build_settings.h;
# it never learns that they were filled after the link.
#
# The settings block at the section's start describes the rest (integers
# little-endian, offsets from the section's start):
#   +0   8 bytes  signature: "ONEFILE" and the layout version 2
#   +8   u64      offset of the payload array (a multiple of 8)
#   +16  u64      the payload array's length (onefile_payload_size)
#   +24  u32      number of settings, N
#   +28  u32      zero
#   +32  N records of five u32: key offset, key length in bytes (ASCII, no
#        terminator), value offset, value length in UTF-16 code units, value
#        capacity in code units (the terminating zero included)
# then the keys, the value slots (each aligned 2, zero past the value) and
# the payload array, which ends the section. The template's slot is larger
# than the target directory path (4096 code units): a template that cannot
# expand into it is the launcher's to refuse, at run time.
        .section .onefile,"dr"
        .p2align 3
.Lblock:
        .ascii "ONEFILE\002"
        .quad onefile_payload - .Lblock
        .globl onefile_payload_size
onefile_payload_size:
        .quad .Lpayload_end - onefile_payload
        .long 6, 0

.macro record key_label, symbol, capacity
        .long \key_label - .Lblock, \key_label\()_end - \key_label, \symbol - .Lblock, 0, \capacity
.endm
        record .Lkey_template, onefile_target_template, 8192
        record .Lkey_company, onefile_company_name, 1024
        record .Lkey_product, onefile_product_name, 1024
        record .Lkey_version, onefile_version, 64
        record .Lkey_file_version, onefile_file_version, 64
        record .Lkey_product_version, onefile_product_version, 64

.Lkey_template:         .ascii "target_template"
.Lkey_template_end:
.Lkey_company:          .ascii "company_name"
.Lkey_company_end:
.Lkey_product:          .ascii "product_name"
.Lkey_product_end:
.Lkey_version:          .ascii "version"
.Lkey_version_end:
.Lkey_file_version:     .ascii "file_version"
.Lkey_file_version_end:
.Lkey_product_version:  .ascii "product_version"
.Lkey_product_version_end:

.macro slot symbol, capacity
        .p2align 1
        .globl \symbol
\symbol:
        .fill \capacity, 2, 0
.endm
        slot onefile_target_template, 8192
        slot onefile_company_name, 1024
        slot onefile_product_name, 1024
        slot onefile_version, 64
        slot onefile_file_version, 64
        slot onefile_product_version, 64

# The stub's own payload: "MRV", a frame holding only the end marker, the
# length marker. The packer replaces it with each launcher's payload.
        .p2align 3
        .globl onefile_payload
onefile_payload:
        .byte 0x4D, 0x52, 0x56, 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .quad 16
.Lpayload_end:
