// Fuzz target: the PE reader (format/pe_image.cpp) over any bytes:
// the headers and section table, every section looked up by its name, the
// export directory searched for "run_code" and for a name that the input's
// last bytes give (so that the fuzzer can match an exported name), the DLL
// names of the import and delay-import tables, and the resource that --list
// reads. A fault is a result, never a crash; the image read must agree with
// itself.
#include "format/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "pe_image_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    MemorySource source(bytes);
    PeImage image;
    if (read_pe_image(source, image) != PeFault::none)
        return 0;
    require(image.directories.size() <= 16, "more than 16 data directories");
    for (const PeSection& section : image.sections) {
        require(section.name.size() <= 8, "a section name longer than 8 bytes");
        const PeSection* found = find_pe_section(image, section.name);
        require(found != nullptr && found->name == section.name, "a listed section not found");
    }
    bool found = false;
    PeFault fault = find_pe_export(source, image, "run_code", found);
    require(fault == PeFault::none || !found, "an export found beside a fault");
    std::string_view tail = bytes.substr(size - std::min<size_t>(size, 12));
    std::string name(tail.substr(0, tail.find('\0')));
    find_pe_export(source, image, name, found);

    std::vector<PeImport> imports;
    read_pe_imports(source, image, imports);
    bool delayed = false;
    for (const PeImport& dll : imports) {
        require(!dll.name.empty() && dll.name.size() <= pe_dll_name_max &&
                    dll.name.find('\0') == std::string::npos,
                "a DLL name empty, too long or with a NUL");
        require(dll.delayed || !delayed, "an import after the delay imports");
        delayed = dll.delayed;
    }
    std::string resource;
    fault = read_pe_resource(source, image, 10, 1, resource, found);
    require(fault == PeFault::none || !found, "a resource found beside a fault");
    require(!found || resource.size() <= size, "a resource larger than the input");
    return 0;
}
