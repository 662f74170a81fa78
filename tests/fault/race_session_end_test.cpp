// The session's end against failing writes, per run, at seeded random
// moments around the failure (tests/fault/race_run.h). Under Wine the
// session's end reaches only processes with a window, and a cache mode
// launcher has none: its cold start meets Ctrl+C alone (race_fault_test.cpp).
// The session's end comes some hundred milliseconds after its call (wineboot
// starts first), later than the planted directory's failure: the slow
// standard error keeps that failure's report going until then.
#include "tests/fault/race_run.h"

#include <gtest/gtest.h>

namespace {

const RaceCase session_end_cases[] = {
    {"session_end_planted_slow_error", RaceMode::per_run, RaceFailure::planted_directory,
     RaceInterrupt::session_end, 20270113u, 3, true},
    {"session_end_uncreatable", RaceMode::per_run, RaceFailure::uncreatable_entry,
     RaceInterrupt::session_end, 20270112u, 4},
};

class RaceSessionEndTest : public testing::TestWithParam<RaceCase> {};

TEST_P(RaceSessionEndTest, EndsOnceWithinItsLimitAndLeavesNothing) {
    run_races(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SessionEnd, RaceSessionEndTest, testing::ValuesIn(session_end_cases),
                         [](const testing::TestParamInfo<RaceCase>& parameter) {
                             return parameter.param.name;
                         });

} // namespace
