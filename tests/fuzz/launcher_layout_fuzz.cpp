// Fuzz target: the packer's reader of a finished launcher (--list and
// --extract), over the input as the launcher's file: the PE headers and the
// section table, the settings block of ".onefile" and the payload's entries.
// The reader must refuse every inconsistency with a PackError and never read
// outside the input.
#include "packer/inspect_launcher.h"
#include "packer/pack_error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource file(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        LauncherLayout layout = read_launcher_layout(file, "launcher.exe");
        std::vector<unsigned char> buffer(4096);
        read_launcher_entries(file, layout, "launcher.exe",
                              [&](const std::u16string&, uint64_t, PayloadEntryReader& reader) {
                                  while (reader.read_content(buffer.data(), buffer.size()) != 0) {
                                  }
                              });
    } catch (const PackError&) {
    }
    return 0;
}
