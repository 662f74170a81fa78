// The run sequence of a launcher in cache mode: one directory per build,
// filled by the first run (the cold start) and used as it is by every later
// one (the warm start), with the application module run in the launcher's
// own process.
#pragma once

// Runs the launcher in cache mode, after the console set-up; the runtime's
// arguments are in launcher_argc and launcher_argv.
// Does not return: the process ends with run_code's result, or with a
// reported failure.
[[noreturn]] void run_cached_launcher();

// Whether the build settings ask for cache mode.
bool is_cache_mode();
