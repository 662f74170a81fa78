// bench-cli: a small command-line program, for the benchmark of a tool that
// is called often: it counts the lines and bytes of each file named by its
// arguments and prints one line per file. Built twice from this file: as a
// program of its own (bench-cli.exe, the plain start) and, with
// BENCH_CLI_MODULE, as an application module (bench_cli.dll) that the
// benchmark packs in cache mode.
#include <windows.h>

#include <cstdio>

namespace {

int count_files(int argc, wchar_t** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        FILE* file = _wfopen(argv[i], L"rb");
        if (file == nullptr) {
            ++failures;
            continue;
        }
        unsigned long long lines = 0, bytes = 0;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            bytes += got;
            for (size_t k = 0; k < got; ++k)
                lines += buffer[k] == '\n';
        }
        std::fclose(file);
        std::printf("%llu %llu %ls\n", lines, bytes, argv[i]);
    }
    std::fflush(stdout);
    return failures;
}

} // namespace

#ifdef BENCH_CLI_MODULE
extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t*) {
    return count_files(argc, argv);
}
#else
int wmain(int argc, wchar_t** argv) {
    return count_files(argc, argv);
}
#endif
