// A test application module linked against the toolchain's shared C++
// runtime: libstdc++-6.dll, libgcc_s_seh-1.dll (the unwinder) and
// libwinpthread-1.dll, each imported directly. The launcher carries them only
// when the packer took them from the toolchain's folders (--dll-dir).
// run_code adds up its arguments, one thread each under a mutex; an argument
// that is not a number throws std::invalid_argument, which its thread
// catches. It writes "sum S, caught C, runtime DLLs beside the module: N",
// formatted by an ostringstream, straight to the standard output handle and
// returns S.
#include <windows.h>

#include <cwchar>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// How many of the runtime's DLLs the process loaded from `directory`.
int runtime_dlls_in(const std::wstring& directory) {
    int count = 0;
    for (const wchar_t* name :
         {L"libstdc++-6.dll", L"libgcc_s_seh-1.dll", L"libwinpthread-1.dll"}) {
        wchar_t path[32768];
        HMODULE module = GetModuleHandleW(name);
        DWORD length = module == nullptr ? 0 : GetModuleFileNameW(module, path, 32768);
        std::wstring loaded(path, length);
        if (length != 0 &&
            _wcsicmp(loaded.substr(0, loaded.rfind(L'\\')).c_str(), directory.c_str()) == 0)
            ++count;
    }
    return count;
}

} // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv,
                                              const wchar_t* module_path) {
    std::mutex lock;
    int sum = 0, caught = 0;
    std::vector<std::thread> threads;
    for (int i = 1; i < argc; ++i) {
        threads.emplace_back([&, i] {
            try {
                int value = std::stoi(std::wstring(argv[i]));
                std::lock_guard<std::mutex> held(lock);
                sum += value;
            } catch (const std::invalid_argument&) {
                std::lock_guard<std::mutex> held(lock);
                ++caught;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::wstring directory(module_path);
    directory.resize(directory.rfind(L'\\'));
    std::ostringstream line;
    line << "sum " << sum << ", caught " << caught
         << ", runtime DLLs beside the module: " << runtime_dlls_in(directory) << "\n";
    std::string text = line.str();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
    return sum;
}
