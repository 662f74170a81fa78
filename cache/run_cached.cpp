#include "cache/run_cached.h"

#include "base/bounded_text.h"
#include "base/build_settings.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "base/trace.h"
#include "cache/cache_directory.h"
#include "cache/cache_names.h"
#include "cache/cold_start.h"
#include "cache/directory_removal.h"
#include "child/application_entry.h"
#include "child/command_line.h"
#include "child/instance_role.h"
#include "format/cache_layout.h"
#include "format/settings_block_layout.h"
#include "paths/extended_length_path.h"
#include "paths/template_expansion.h"

#include <windows.h>

#include <cwchar>

namespace {

const wchar_t* state_text(CacheDirectoryState state) {
    switch (state) {
    case CacheDirectoryState::usable:
        return L"usable";
    case CacheDirectoryState::absent:
        return L"absent";
    case CacheDirectoryState::damaged:
        return L"damaged (its record or an entry is missing or wrong)";
    case CacheDirectoryState::foreign:
        return L"refused (not a plain directory private to this user)";
    }
    return L"?";
}

// Opens the cache directory as open_cache_directory does and traces what it
// found.
CacheDirectoryState look_at(const wchar_t* directory, bool check_entries, const wchar_t* how) {
    CacheDirectoryState state = open_cache_directory(directory, check_entries);
    TRACE(L"cache: %ls, %ls: %ls", directory, how, state_text(state));
    return state;
}

// Attempts to put the partial directory in place before the run settles for
// running from it.
constexpr int commit_attempts = 3;

wchar_t from_for_system[cache_path_capacity + extended_length_prefix_room];
wchar_t to_for_system[cache_path_capacity + extended_length_prefix_room];

bool move_directory(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(
        path_for_file_system(from_for_system, sizeof from_for_system / sizeof(wchar_t), from),
        path_for_file_system(to_for_system, sizeof to_for_system / sizeof(wchar_t), to), 0);
}

// Runs the application module from `directory`, which open_cache_directory
// found usable (it holds the directory; application_module_path is set): the
// launch variables as a per-run launcher publishes them, argument 0 the
// launcher's module file name.
[[noreturn]] void enter_cached_application(const wchar_t* directory) {
    copy_text(target_directory_path, target_directory_capacity, directory);
    publish_launch_variables(launcher_argc > 0 ? launcher_argv[0] : L"");
    use_own_module_file_name_as_argument0();
    enter_application_module();
}

// Puts the complete partial directory in the final directory's place, or
// finds another run's complete directory there. Each change to the
// directories is a step of the cold start (cache/cold_start.h); the checks
// and the reports come between steps.
// @return the directory to run from, open and held.
const wchar_t* commit_partial_directory(CacheDirectoryState final_state) {
    for (int attempt = 0; attempt < commit_attempts; ++attempt) {
        begin_cold_start_step();
        // A damaged directory goes aside first, unless a run still holds it.
        bool replaceable =
            final_state != CacheDirectoryState::damaged ||
            remove_directory_aside(final_directory_path, wcslen(final_directory_name()));
        bool moved = replaceable && move_directory(partial_directory_path, final_directory_path);
        if (moved)
            keep_partial_directory();
        end_cold_start_step();
        if (!replaceable)
            break;
        if (moved) {
            // What was just put in place fails its checks only when it was
            // changed in the meantime.
            if (open_cache_directory(final_directory_path, false) != CacheDirectoryState::usable)
                fatal_foreign_directory_error(final_directory_path);
            remove_unused_directories();
            return final_directory_path;
        }
        // Another run's directory took the name first (or a damaged one is
        // there): the winner's is used once it has passed the checks.
        final_state = open_cache_directory(final_directory_path, true);
        if (final_state == CacheDirectoryState::usable ||
            final_state == CacheDirectoryState::foreign) {
            begin_cold_start_step();
            remove_partial_directory();
            end_cold_start_step();
        }
        if (final_state == CacheDirectoryState::usable)
            return final_directory_path;
        if (final_state == CacheDirectoryState::foreign)
            fatal_foreign_directory_error(final_directory_path);
    }
    // The final directory could not be replaced: this run uses its own
    // complete partial directory, which a later cold start removes once this
    // run has ended.
    begin_cold_start_step();
    keep_partial_directory();
    end_cold_start_step();
    if (open_cache_directory(partial_directory_path, false) != CacheDirectoryState::usable)
        fatal_foreign_directory_error(partial_directory_path);
    return partial_directory_path;
}

} // namespace

bool is_cache_mode() {
    return wcscmp(onefile_run_mode, L"" ONEFILE_RUN_MODE_CACHE) == 0;
}

void run_cached_launcher() {
    // The first look takes the shell folders from the logon environment, so
    // that a warm start loads no shell code; only a directory that passes
    // every check there is run from. Anything else is decided on the folders
    // as the shell names them: the same path (then the first look's finding
    // stands) or another.
    bool took_environment = false;
    bool looked = expand_path_template(target_directory_path, onefile_target_template,
                                       target_directory_capacity, {ShellFolders::environment_first},
                                       &took_environment);
    CacheDirectoryState state = CacheDirectoryState::absent;
    if (looked) {
        make_target_directory_absolute();
        copy_text(final_directory_path, cache_path_capacity, target_directory_path);
        // The warm start: nothing is written.
        state = look_at(final_directory_path, true,
                        took_environment ? L"the folders from the environment"
                                         : L"the folders from the shell");
        if (state == CacheDirectoryState::usable) {
            TRACE(L"cache: warm start");
            enter_cached_application(final_directory_path);
        }
    }
    if (!looked || took_environment) {
        if (!expand_path_template(target_directory_path, onefile_target_template,
                                  target_directory_capacity))
            fatal_expand_error(onefile_target_template);
        make_target_directory_absolute();
        if (!looked || wcscmp(target_directory_path, final_directory_path) != 0) {
            copy_text(final_directory_path, cache_path_capacity, target_directory_path);
            state = look_at(final_directory_path, true, L"the folders from the shell");
            if (state == CacheDirectoryState::usable) {
                TRACE(L"cache: warm start");
                enter_cached_application(final_directory_path);
            }
        }
    }
    if (state == CacheDirectoryState::foreign)
        fatal_foreign_directory_error(final_directory_path);

    TRACE(L"cache: cold start%ls", state == CacheDirectoryState::damaged
                                       ? L", repairing: the damaged directory goes aside"
                                       : L"");
    begin_cold_start();
    extract_into_partial_directory();
    const wchar_t* directory = commit_partial_directory(state);
    end_cold_start();
    TRACE(L"cache: running from %ls", directory);
    enter_cached_application(directory);
}
