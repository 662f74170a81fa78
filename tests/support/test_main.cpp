// The main of every test executable: a scenario when asked for one, the
// GoogleTest cases otherwise.
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    int exit_code = 0;
    if (run_scenario_from_command_line(argc, argv, &exit_code))
        return exit_code;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
