// A dependency of uses_dep.dll, imported by name; it has no run_code.
extern "C" __declspec(dllexport) int dep_value() {
    return 42;
}
