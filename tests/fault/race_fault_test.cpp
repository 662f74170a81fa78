// Ctrl+C against failing writes, per run and in a cache cold start, at
// seeded random moments around the failure (tests/fault/race_run.h).
#include "tests/fault/race_run.h"

#include <gtest/gtest.h>

namespace {

// The full volume races run one at a time (one volume), the others three
// side by side. The cold starts meet their failure's removal less often
// than a run does: more races, so that a fault shows at the default count.
const RaceCase control_c_cases[] = {
    {"per_run_planted", RaceMode::per_run, RaceFailure::planted_directory, RaceInterrupt::control_c,
     20270101u, 24},
    {"per_run_planted_slow_error", RaceMode::per_run, RaceFailure::planted_directory,
     RaceInterrupt::control_c, 20270106u, 12, true},
    {"per_run_uncreatable", RaceMode::per_run, RaceFailure::uncreatable_entry,
     RaceInterrupt::control_c, 20270102u, 18},
    {"per_run_full_volume", RaceMode::per_run, RaceFailure::full_volume, RaceInterrupt::control_c,
     20270103u, 8},
    {"cold_start_uncreatable", RaceMode::cold_start, RaceFailure::uncreatable_entry,
     RaceInterrupt::control_c, 20270104u, 150},
    {"cold_start_full_volume", RaceMode::cold_start, RaceFailure::full_volume,
     RaceInterrupt::control_c, 20270105u, 40},
};

class RaceFaultTest : public testing::TestWithParam<RaceCase> {};

TEST_P(RaceFaultTest, EndsOnceWithinItsLimitAndLeavesNothing) {
    run_races(GetParam());
}

INSTANTIATE_TEST_SUITE_P(ControlC, RaceFaultTest, testing::ValuesIn(control_c_cases),
                         [](const testing::TestParamInfo<RaceCase>& parameter) {
                             return parameter.param.name;
                         });

} // namespace
