#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/.

    tests/fuzz/make_seeds.py <onefile-make-payload>

A seed's name tells how the reader must end on it, which the replay tests
check under Wine. The packer's readers (corpus/pe for the PE reader, the
module check and the import tables, corpus/icon for the icon check): accept-*
is accepted, refuse-* refused with one line. The launcher_layout seeds are
small launcher files (a PE header and a section ".onefile" with a settings
block and a payload) for the packer's reader of finished launchers; they are
fuzzed on the host only.
The launcher's reader: end-* at the end marker, decode-* in the decode error,
header-* in the header error, stop-* in an abnormal stop. Inputs that the
fuzzer found are kept beside them: named so (with "found" in the name) where
the outcome is known, else under the fuzzer's own names (crash-*, ...), for
which the replay test checks that the reader ends in one of these ways.

payload/decode-found_cut_frame_with_output_held: a damaged frame that the
array cuts short; its whole blocks are served, and the request past them
ends in the decode error. (Found when the reader decoded into a window of
128 KiB: the decoder then still held 46 bytes once all input was consumed.)
payload/decode-found_cut_frame_held_past_the_first_window: a single-segment
frame declaring 315,118 bytes, cut short after 101 bytes; its blocks make
more than 131,072 bytes, which are served; the decode error comes only past
them.
pe/accept-found_resource_data_past_the_file_end: a module whose SizeOfHeaders
claims 2.6 GB, with a resource of type 10, id 1 of 2.3 GB in its headers; a
1702-byte file holds neither, so the PE reader refuses the resource as
truncated before it makes room for it (the module check accepts the module).
"""
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def write(target, name, data):
    with open(os.path.join(corpus, target, name), "wb") as out:
        out.write(data)


def payload_seeds(make_payload):
    with tempfile.TemporaryDirectory() as scratch:
        def content(name, data):
            path = os.path.join(scratch, name)
            with open(path, "wb") as out:
                out.write(data)
            return path

        small = content("small", b"MZ small module\n" * 4)
        text = content("text", b"The quick brown fox jumps over the lazy dog. " * 7000)
        # 2.5 MB: with a window of 1 KiB the reader's ring (1 MiB and two
        # blocks) goes round twice.
        long_text = content("long_text", b"The quick brown fox jumps over the lazy dog. " * 56000)
        seeds = {
            "end-one_entry": ["--entry", "app.dll=" + small],
            "end-nested_and_empty": ["--entry", "app.dll=" + small, "--empty", "data\\empty.txt",
                                     "--entry", "data\\sub\\text.txt=" + small],
            # 315000 bytes of text: requests meet the window's end several times.
            "end-across_windows": ["--entry", "app.dll=" + text, "--entry", "after.txt=" + small],
            "end-name_of_1023_units": ["--entry", "a" * 1023 + "=" + small],
            "end-data_after_end_marker": ["--entry", "app.dll=" + small, "--trailing", "414243"],
            "end-raw_blocks": ["--raw", "--entry", "app.dll=" + small],
            "end-laps_of_the_ring": ["--checksum", "--window-log", "10",
                                     "--entry", "app.dll=" + long_text],
            "decode-checksum_mismatch": ["--checksum", "--entry", "app.dll=" + text,
                                         "--flip", "-1"],
            "stop-name_of_1024_units": ["--entry", "a" * 1024 + "=" + small],
            "decode-truncated_frame": ["--entry", "app.dll=" + text, "--truncate", "40"],
            "decode-no_end_marker": ["--entry", "app.dll=" + small, "--no-end-marker"],
            "decode-size_beyond_stream": ["--entry", "app.dll=" + small, "--size-lie", "100000"],
            "decode-window_above_limit": ["--raw", "--window", "90", "--entry", "app.dll=" + small],
            "decode-flipped_frame_magic": ["--entry", "app.dll=" + small, "--flip", "0"],
            "header-wrong_magic": ["--magic", "MRX", "--entry", "app.dll=" + small],
        }
        for name, arguments in seeds.items():
            output = os.path.join(corpus, "payload", name)
            subprocess.run([make_payload, *arguments, "--output", output], check=True)
    write("payload", "header-shorter_than_magic", b"MR")
    write("payload", "decode-magic_only", b"MRV")


def utf16_name(text):
    return text.encode("utf-16-le") + b"\0\0"


def entry(name, content):
    return utf16_name(name) + struct.pack("<Q", len(content)) + content


def entry_stream_seeds():
    # Bytes 0 to 2: the size of the leading "pad" entry.
    def pad(size):
        return struct.pack("<I", size)[:3]

    module = b"MZ small module\n" * 4
    end = b"\0\0"
    window = 131072
    pad_entry = len(entry("pad", b""))
    write("entry_stream", "end-two_entries", pad(0) + entry("app.dll", module) +
          entry("data\\a.txt", b"a") + end)
    # The second entry's name begins 6 bytes before the window's end.
    first = entry("app.dll", module)
    write("entry_stream", "end-name_across_the_window", pad(window - pad_entry - len(first) - 6) +
          first + entry("data\\b.txt", b"b") + end)
    # The size of "x" begins 3 bytes before the window's end.
    write("entry_stream", "end-size_across_the_window",
          pad(window - pad_entry - len(utf16_name("x")) - 3) + entry("x", b"") +
          entry("y", b"yy") + end)
    write("entry_stream", "end-name_of_1023_units", pad(5) + entry("n" * 1023, b"") + end)
    write("entry_stream", "stop-name_of_1024_units", pad(5) + entry("n" * 1024, b"") + end)
    write("entry_stream", "decode-no_end_marker", pad(7) + entry("app.dll", module))
    write("entry_stream", "decode-content_beyond_stream", pad(window) +
          utf16_name("app.dll") + struct.pack("<Q", 70000) + module)
    write("entry_stream", "decode-size_cut_short", pad(3) + utf16_name("app.dll") + b"\x10\0\0")
    write("entry_stream", "decode-name_cut_short", pad(3) + b"a\0b")


def command_line_input(module_with_space, repeats, arguments):
    head = (repeats - 1) << 1 | (1 if module_with_space else 0)
    return bytes([head]) + b"\0\0".join(a.encode("utf-16-le") for a in arguments)


def command_line_seeds():
    seeds = {
        "plain": (False, 1, ["report.txt", "C:\\data\\in.csv", "a&b", "%PATH%", "C:\\dir\\"]),
        "quoted": (True, 1, ["two words", 'say "hi"', "C:\\My Files\\", 'a\\\\"b', "a\\b c"]),
        "triggers": (False, 1, ["\t", '"', "line\nfeed", "vertical\vtab", "\\\\\\"]),
        "empty_arguments": (False, 1, ["a", "", "b", ""]),
        "outside_ascii": (True, 2, ["caf\u00e9 \u65e5\u672c", "\U0001F600\"\\"]),
        # 16 + 27 * (1 + 1212) = 32767 code units: the longest line that fits.
        "longest_line": (False, 27, ["x" * 1212]),
        # 16 + 16 * (1 + 2045 + 1) = 32768 code units: one too many.
        "one_unit_too_long": (False, 16, ["x" * 2045, ""]),
    }
    for name, (space, repeats, arguments) in seeds.items():
        write("command_line", name, command_line_input(space, repeats, arguments))


def launcher_file(block_layout, payload, settings, section_name=b".onefile"):
    """A minimal x86-64 image: headers up to 0x200, then one section holding
    a settings block of `block_layout` (1, 2 or 3) and the payload array; in
    layout 3 the values follow the array."""
    record_size = 16 if block_layout == 1 else 20
    header = 32 + record_size * len(settings)
    keys = b"".join(key for key, _ in settings)
    values_at = (header + len(keys) + 1) & ~1
    if block_layout == 3:
        payload_at = (values_at + 7) & ~7
        values_at = (payload_at + len(payload) + 7) & ~7
    records, values = b"", b""
    key_at = header
    for key, value in settings:
        units = value.encode("utf-16-le")
        fields = [key_at, len(key), values_at + len(values), len(units) // 2]
        if block_layout != 1:
            fields.append(len(units) // 2 + 1)
        records += struct.pack("<%dI" % len(fields), *fields)
        key_at += len(key)
        values += units + b"\0\0"
    if block_layout == 3:
        body, tail = keys, b"\0" * (values_at - payload_at - len(payload)) + values
    else:
        body, tail = keys + b"\0" * (values_at - header - len(keys)) + values, b""
        payload_at = (header + len(body) + 7) & ~7
    block = (b"ONEFILE" + bytes([block_layout]) +
             struct.pack("<QQII", payload_at, len(payload), len(settings), 0) + records + body)
    section = block + b"\0" * (payload_at - len(block)) + payload + tail
    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<I", optional, 60, 0x200)  # SizeOfHeaders
    struct.pack_into("<I", optional, 108, 16)  # NumberOfRvaAndSizes
    section_header = struct.pack("<8sIIIIIIHHI", section_name, len(section), 0x1000,
                                 len(section), 0x200, 0, 0, 0, 0, 0x40000040)
    headers = dos + b"PE\0\0" + file_header + bytes(optional) + section_header
    return headers + b"\0" * (0x200 - len(headers)) + section


def launcher_layout_seeds(make_payload):
    settings = [(b"target_template", "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"),
                (b"company_name", "Gr\u00fc\u00dfe"), (b"version", "1.2.3.4")]
    with tempfile.TemporaryDirectory() as scratch:
        def payload(*arguments):
            path = os.path.join(scratch, "payload")
            subprocess.run([make_payload, *arguments, "--output", path], check=True)
            with open(path, "rb") as made:
                return made.read()

        module = os.path.join(scratch, "module")
        with open(module, "wb") as out:
            out.write(b"MZ small module\n" * 4)
        two_entries = payload("--entry", "app.dll=" + module, "--entry", "data\\a.txt=" + module)
        write("launcher_layout", "two_entries", launcher_file(2, two_entries, settings))
        write("launcher_layout", "layout_1", launcher_file(1, two_entries, settings))
        write("launcher_layout", "layout_3", launcher_file(3, two_entries, settings))
        write("launcher_layout", "no_entries", launcher_file(2, payload(), []))
        write("launcher_layout", "damaged_frame",
              launcher_file(2, payload("--entry", "app.dll=" + module, "--flip", "8"), settings))
        write("launcher_layout", "no_settings_section",
              launcher_file(2, two_entries, settings, b".data"))


def pe_image(machine=0x8664, pe32_plus=True, characteristics=0x2022, exports=("run_code",),
             export_directory=True):
    """A minimal DLL as tests/host/pe_fixture.cpp makes it: headers up to
    0x200, one section .edata at RVA 0x1000 holding the export directory."""
    image = bytearray(0x400)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    optional_size = 240 if pe32_plus else 224
    struct.pack_into("<HH", image, 0x44, machine, 1)
    struct.pack_into("<HH", image, 0x54, optional_size, characteristics)
    optional = 0x58
    struct.pack_into("<H", image, optional, 0x20B if pe32_plus else 0x10B)
    struct.pack_into("<II", image, optional + 32, 0x1000, 0x200)
    struct.pack_into("<II", image, optional + 56, 0x2000, 0x200)
    struct.pack_into("<H", image, optional + 68, 2)
    count = optional + (108 if pe32_plus else 92)
    struct.pack_into("<I", image, count, 16)
    base, data, n = 0x1000, 0x200, len(exports)
    functions = base + 40
    names = functions + 4 * n
    ordinals = names + 4 * n
    strings = ordinals + 2 * n
    struct.pack_into("<IIIIII", image, data + 16, 1, n, n, functions, names, ordinals)
    for i, name in enumerate(exports):
        struct.pack_into("<I", image, data + functions - base + 4 * i, base)
        struct.pack_into("<I", image, data + names - base + 4 * i, strings)
        struct.pack_into("<H", image, data + ordinals - base + 2 * i, i)
        raw = name.encode() + b"\0"
        image[data + strings - base:data + strings - base + len(raw)] = raw
        strings += len(raw)
    struct.pack_into("<I", image, data + 12, strings)
    image[data + strings - base:data + strings - base + 9] = b"test.dll\0"
    strings += 9
    if export_directory:
        struct.pack_into("<II", image, count + 4, base, strings - base)
    section = optional + optional_size
    image[section:section + 6] = b".edata"
    struct.pack_into("<IIII", image, section + 8, strings - base, base, 0x200, data)
    struct.pack_into("<I", image, section + 36, 0x40000040)
    return bytes(image)


def add_section(image, name, rva, data, characteristics):
    """Appends `data` as a section at `rva` (file alignment 0x200) to an image
    of pe_image and returns the new image."""
    image = bytearray(image)
    count = struct.unpack_from("<H", image, 0x46)[0]
    optional_size = struct.unpack_from("<H", image, 0x54)[0]
    raw_size = (len(data) + 0x1FF) & ~0x1FF
    header = 0x58 + optional_size + 40 * count
    image[header:header + len(name)] = name
    struct.pack_into("<IIII", image, header + 8, raw_size, rva, raw_size, len(image))
    struct.pack_into("<I", image, header + 36, characteristics)
    struct.pack_into("<H", image, 0x46, count + 1)
    struct.pack_into("<I", image, 0x58 + 56, rva + raw_size)  # SizeOfImage
    return bytes(image) + data + b"\0" * (raw_size - len(data))


def set_directory(image, index, rva, size):
    image = bytearray(image)
    struct.pack_into("<II", image, 0x58 + 112 + 8 * index, rva, size)
    return bytes(image)


def with_imports(image, imports=(), delay_imports=()):
    """The image with a section .idata at RVA 0x2000 as tests/host/pe_fixture.cpp
    makes it: import descriptors, delay-import descriptors, one zero thunk,
    the DLL names."""
    idata = 0x2000
    delay = idata + 20 * (len(imports) + 1)
    thunk = delay + 32 * (len(delay_imports) + 1)
    data = bytearray(thunk + 8 - idata)

    def add_name(name):
        rva = idata + len(data)
        data.extend(name.encode() + b"\0")
        return rva

    for i, name in enumerate(imports):
        struct.pack_into("<II", data, 20 * i + 12, add_name(name), thunk)
    for i, name in enumerate(delay_imports):
        struct.pack_into("<IIIII", data, delay - idata + 32 * i, 1, add_name(name), 0, thunk, thunk)
    image = add_section(image, b".idata", idata, bytes(data), 0xC0000040)
    if imports:
        image = set_directory(image, 1, idata, delay - idata)
    if delay_imports:
        image = set_directory(image, 13, delay, thunk - delay)
    return image


def with_resource(image, rva, type_id, resource_id, content):
    """The image with a section .rsrc at `rva` holding one resource."""
    tables = b""
    for id_, target in ((type_id, 0x80000000 | 24), (resource_id, 0x80000000 | 48), (0x409, 72)):
        tables += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", id_, target)
    data = tables + struct.pack("<IIII", rva + 88, len(content), 0, 0) + content
    return set_directory(add_section(image, b".rsrc", rva, data, 0x40000040), 2, rva, len(data))


def pe_seeds():
    write("pe", "accept-run_code", pe_image())
    write("pe", "accept-run_code_among_others", pe_image(exports=("init", "run_code", "zz")))
    write("pe", "refuse-no_export_directory", pe_image(export_directory=False))
    write("pe", "refuse-other_export", pe_image(exports=("run_codes",)))
    write("pe", "refuse-program", pe_image(characteristics=0x0022))
    write("pe", "refuse-32_bit", pe_image(machine=0x014C, pe32_plus=False))
    write("pe", "refuse-arm64", pe_image(machine=0xAA64))
    write("pe", "refuse-pe32_header", pe_image(pe32_plus=False))
    write("pe", "refuse-cut_in_the_section_table", pe_image()[:0x150])
    write("pe", "refuse-cut_in_the_export_names", pe_image()[:0x230])
    write("pe", "refuse-not_mz", b"ZM" + pe_image()[2:])
    damaged = bytearray(pe_image())
    struct.pack_into("<I", damaged, 0x200 + 24, 0x40000000)  # name count
    write("pe", "refuse-name_count_beyond_the_file", bytes(damaged))
    # The import tables: the replay reads them after the module check.
    imports = with_imports(pe_image(), ("KERNEL32.dll", "libstdc++-6.dll"), ("late.dll",))
    write("pe", "accept-imports_and_delay_imports", imports)
    damaged = bytearray(imports)
    struct.pack_into("<I", damaged, 0x400 + 20 + 12, 0x9000)  # the second name
    write("pe", "refuse-import_name_outside_the_image", bytes(damaged))
    damaged = bytearray(imports)
    damaged[0x400 + 132:0x600] = b"x" * (0x200 - 132)  # the names run to the section's end
    write("pe", "refuse-import_names_without_end", bytes(damaged))
    write("pe", "accept-entry_sources_resource",
          with_resource(imports, 0x3000, 10, 1, b"libstdc++-6.dll\0dlls\0"))


def icon_bitmap(width, height, depth):
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, depth, 0, 0, 0, 0, 0, 0)
    return header + b"\x80" * (width * height * depth // 8)


def icon_png():
    return b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR" + b"\0" * 17


def icon_file(images, kind=1):
    directory_end = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, kind, len(images))
    entries, offset = b"", directory_end
    for image in images:
        entries += struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return head + entries + b"".join(images)


def icon_seeds():
    write("icon", "accept-bitmap", icon_file([icon_bitmap(16, 16, 32)]))
    write("icon", "accept-png", icon_file([icon_png()]))
    write("icon", "accept-bitmap_and_png", icon_file([icon_bitmap(8, 8, 8), icon_png()]))
    write("icon", "refuse-cursor", icon_file([icon_bitmap(16, 16, 32)], kind=2))
    write("icon", "refuse-no_image", icon_file([]))
    write("icon", "refuse-header_only", b"\0\0\1\0")
    cut = icon_file([icon_bitmap(16, 16, 32)])
    write("icon", "refuse-image_past_the_end", cut[:-1])
    write("icon", "refuse-neither_png_nor_bitmap", icon_file([b"GIF89a" + b"\0" * 40]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    payload_seeds(sys.argv[1])
    entry_stream_seeds()
    command_line_seeds()
    launcher_layout_seeds(sys.argv[1])
    pe_seeds()
    icon_seeds()
