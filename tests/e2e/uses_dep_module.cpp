// A test application module that imports dep.dll: it loads only when dep.dll
// is found where the launcher lets the loader look.
extern "C" __declspec(dllimport) int dep_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    return dep_value();
}
