// A profiling entry for benchmark launchers: linked into a stub of its own in
// place of the launcher's wWinMain (onefile-profile-stub.exe; run.sh packs
// with it through onefile-pack --stub), it
// times every call of the extraction's file system table and, when the
// parent instance is about to create its child, writes to the file named by
// BENCH_PROFILE one line of "key=value":
//
//   main=C        performance counter at wWinMain
//   first=C       counter at the first call through the table (the target
//                 directory's creation), last=C at the end of the last call
//   launch=C      counter just before the child's CreateProcessW
//   directory_us, create_us, write_us, close_us  time inside each call
//   directories, files, writes                   how many calls
//   writer_idle_us  time the writer thread waited for decoded bytes
//   decoder_wait_us time the decoding thread waited for room in the queue
//
// The file calls run on the extraction's writer thread, beside the decoding;
// between first and last, the time not inside a call is the writer's wait
// for decoded bytes and its own work (names, paths, copies).
#include "child/process_calls.h"
#include "launcher/run_launcher.h"
#include "payload/entry_queue.h"
#include "payload/file_system_calls.h"

#include <windows.h>

#include <cstdio>

namespace {

FileSystemCalls system_calls;
decltype(&::CreateProcessW) system_create_process;
LONGLONG main_counter, first_call, last_call;
LONGLONG directory_ticks, create_ticks, write_ticks, close_ticks;
unsigned long directories, files, writes;

LONGLONG counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Runs `call`, adds its duration to `ticks`.
template <typename Call> auto timed(LONGLONG& ticks, Call call) {
    LONGLONG started = counter_now();
    if (first_call == 0)
        first_call = started;
    auto result = call();
    last_call = counter_now();
    ticks += last_call - started;
    return result;
}

BOOL WINAPI create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    ++directories;
    return timed(directory_ticks, [&] { return system_calls.CreateDirectoryW(path, attributes); });
}

HANDLE WINAPI create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
    ++files;
    return timed(create_ticks, [&] {
        return system_calls.CreateFileW(path, access, share, attributes, disposition, flags,
                                        template_file);
    });
}

BOOL WINAPI write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                       LPOVERLAPPED overlapped) {
    ++writes;
    return timed(write_ticks,
                 [&] { return system_calls.WriteFile(file, data, size, written, overlapped); });
}

BOOL WINAPI close_handle(HANDLE handle) {
    return timed(close_ticks, [&] { return system_calls.CloseHandle(handle); });
}

long long microseconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return ticks * 1000000 / frequency.QuadPart;
}

void write_profile(LONGLONG launch) {
    wchar_t path[4096];
    DWORD length = GetEnvironmentVariableW(L"BENCH_PROFILE", path, 4096);
    if (length == 0 || length >= 4096)
        return;
    FILE* file = _wfopen(path, L"w");
    if (file == nullptr)
        return;
    std::fprintf(file,
                 "main=%lld first=%lld last=%lld launch=%lld directory_us=%lld create_us=%lld "
                 "write_us=%lld close_us=%lld directories=%lu files=%lu writes=%lu "
                 "writer_idle_us=%lld decoder_wait_us=%lld\n",
                 main_counter, first_call, last_call, launch, microseconds(directory_ticks),
                 microseconds(create_ticks), microseconds(write_ticks), microseconds(close_ticks),
                 directories, files, writes, microseconds(entry_queue_writer_idle_ticks()),
                 microseconds(entry_queue_decoder_wait_ticks()));
    std::fclose(file);
}

BOOL WINAPI create_process(LPCWSTR application, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                           LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                           LPPROCESS_INFORMATION information) {
    write_profile(counter_now());
    return system_create_process(application, command_line, process_attributes, thread_attributes,
                                 inherit, flags, environment, directory, startup, information);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    main_counter = counter_now();
    system_calls = file_system_calls;
    file_system_calls = {create_directory, create_file, write_file, close_handle};
    system_create_process = process_calls.CreateProcessW;
    process_calls.CreateProcessW = create_process;
    return run_launcher(__argc, __wargv);
}
