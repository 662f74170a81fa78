/*
 * Lets a test executable start itself again to run one function, registered by name, in a child
 * process, and hands that function's result back as the exit code.
 */
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// The table is built on first use, so register_scenario works even while static objects of other
// files are being initialized.
std::map<std::string, ScenarioFunction>& scenarios() {
    static std::map<std::string, ScenarioFunction> table;
    return table;
}

} // namespace

bool register_scenario(const char* name, ScenarioFunction function) {
    scenarios()[name] = function;
    return true;
}

ProcessResult run_scenario(const std::string& name, const ProcessOptions& options) {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    return run_process(self, L"\"" + std::wstring(self) + L"\" --scenario " + widen(name), options);
}

bool run_scenario_from_command_line(int argc, char** argv, int* exit_code) {
    if (argc != 3 || std::strcmp(argv[1], "--scenario") != 0)
        return false;
    auto found = scenarios().find(argv[2]);
    *exit_code = found == scenarios().end() ? 99 : found->second();
    return true;
}
