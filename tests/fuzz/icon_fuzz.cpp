// Fuzz target: the packer's check of an icon file (packer/resources_icon.cpp)
// over any bytes, as --icon gives them: it either accepts or refuses with one
// line, which must name the icon.
#include "packer/pack_error.h"
#include "packer/resources_icon.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        check_icon_bytes(bytes, "app.ico");
    } catch (const PackError& refusal) {
        std::string_view line = refusal.what();
        if (line.rfind("the icon 'app.ico' is not an icon file: ", 0) != 0 ||
            line.find('\n') != line.npos) {
            std::fprintf(stderr, "icon_fuzz: refusal '%s'\n", refusal.what());
            std::abort();
        }
    }
    return 0;
}
