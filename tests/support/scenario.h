// Scenarios: code that ends its process (fatal errors, abnormal stops), run in
// a fresh copy of the test executable so that a test can check the exact bytes
// on standard output and standard error and the full exit code.
//
//   ONEFILE_SCENARIO(header_error) { fatal_header_error(); }
//   ...
//   ProcessResult result = run_scenario("header_error");
//   EXPECT_EQ(result.exit_code, 2u);
#pragma once

#include "tests/support/process.h"

#include <string>

using ScenarioFunction = int (*)();

// Registers `function` under `name`; used by ONEFILE_SCENARIO.
bool register_scenario(const char* name, ScenarioFunction function);

// Runs the scenario `name` in a new process of this executable; the
// scenario's return value becomes that process's exit code.
ProcessResult run_scenario(const std::string& name, const ProcessOptions& options = {});

// Runs the registered scenario named by the command line when the executable
// was started as `<exe> --scenario <name>`. Called by the test main.
bool run_scenario_from_command_line(int argc, char** argv, int* exit_code);

#define ONEFILE_SCENARIO(name)                                                                     \
    static int scenario_##name();                                                                  \
    static const bool scenario_registered_##name = register_scenario(#name, scenario_##name);      \
    static int scenario_##name()
