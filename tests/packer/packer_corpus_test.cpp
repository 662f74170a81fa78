// The packer's fuzz corpora (tests/fuzz/corpus/pe and icon) replayed through
// the cross-built readers: the module check (with the import tables) and the
// icon check accept the accept-* seeds, refuse the refuse-* seeds with one
// line, and end every other kept input in one of those ways (see
// tests/fuzz/make_seeds.py).
#include "packer/pack_error.h"
#include "packer/pe_module_check.h"
#include "packer/resources_icon.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Corpus {
    const wchar_t* directory;
    std::function<void(const std::string& bytes)> check;
};

// The module check, then the import tables that the import check reads.
void check_module(const std::string& bytes) {
    MemorySource source(bytes);
    check_application_module_bytes(source, "app.dll");
    PeImage image;
    std::vector<PeImport> imports;
    PeFault fault = read_pe_image(source, image);
    if (fault == PeFault::none)
        fault = read_pe_imports(source, image, imports);
    if (fault != PeFault::none)
        throw PackError(std::string("the module 'app.dll'") + pe_fault_text(fault, "DLL"));
}

void check_icon(const std::string& bytes) {
    check_icon_bytes(bytes, "app.ico");
}

void replay(const Corpus& corpus) {
    std::wstring directory = test_executable_directory() + L"\\corpus\\" + corpus.directory;
    std::vector<std::wstring> names = list_directory(directory);
    ASSERT_FALSE(names.empty()) << narrow(directory);
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        std::string bytes, refusal;
        ASSERT_TRUE(read_file(directory + L"\\" + name, bytes));
        try {
            corpus.check(bytes);
        } catch (const PackError& error) {
            refusal = error.what();
            EXPECT_EQ(refusal.find('\n'), std::string::npos) << narrow(name);
        }
        if (name.rfind(L"accept-", 0) == 0) {
            EXPECT_EQ(refusal, "") << narrow(name);
        } else if (name.rfind(L"refuse-", 0) == 0) {
            EXPECT_NE(refusal, "") << narrow(name);
        }
    }
}

TEST(PackerCorpus, ModuleCheck) {
    replay({L"pe", check_module});
}

TEST(PackerCorpus, IconCheck) {
    replay({L"icon", check_icon});
}

} // namespace
