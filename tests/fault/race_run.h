// Races of a failing write and an interrupt: a launcher whose extraction
// fails (a planted target directory, an entry that cannot be created, a
// volume that fills up), per run or in a cache cold start, met by a Ctrl+C or
// the session's end at a seeded random moment around its failure. Whichever
// comes first, the launcher ends within its limit, with one ending: the
// failure's (exit code 2 and exactly one message) or the interrupt's (no
// message), and leaves nothing in its temporary folder (nor in its cache)
// but what the test planted there.
//
// Each case first runs its launcher once without an interrupt (the failure
// alone, which must end as designed) and spreads the delays of its races
// over that run's length and a quarter more. Every race prints its case,
// seed, number, delay and outcome. ONEFILE_FAULT_SEED replaces each case's
// seed, ONEFILE_RACE_COUNT its number of races (a soak: 200 or more).
#pragma once

#include <windows.h>

#include <ostream>

enum class RaceMode { per_run, cold_start };
enum class RaceFailure { planted_directory, uncreatable_entry, full_volume };
enum class RaceInterrupt { control_c, session_end };

struct RaceCase {
    const char* name;
    RaceMode mode;
    RaceFailure failure;
    RaceInterrupt interrupt;
    unsigned seed;
    // Races when ONEFILE_RACE_COUNT is not set.
    int races;
    // Standard error a pipe that takes the failure's message only some time
    // after the interrupt: the failure is then reported, and its thread
    // waits in that report, whenever the interrupt comes after it.
    bool slow_error = false;
};

// Runs the races of `race_case`, each failed check a failure of the current
// test; skips a full volume case without the harness's small volume.
void run_races(const RaceCase& race_case);

// The case's name, for the test's parameter.
void PrintTo(const RaceCase& race_case, std::ostream* os);
