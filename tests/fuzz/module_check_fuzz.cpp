// Fuzz target: the packer's check of an application module
// (packer/pe_module_check.cpp) over any bytes, as --module gives them: it
// either accepts or refuses with one line, which must name the module.
#include "packer/pack_error.h"
#include "packer/pe_module_check.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        check_application_module_bytes(source, "app.dll");
    } catch (const PackError& refusal) {
        std::string_view line = refusal.what();
        if (line.rfind("the module 'app.dll' ", 0) != 0 || line.find('\n') != line.npos) {
            std::fprintf(stderr, "module_check_fuzz: refusal '%s'\n", refusal.what());
            std::abort();
        }
    }
    return 0;
}
