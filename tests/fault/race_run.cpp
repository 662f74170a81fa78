#include "tests/fault/race_run.h"

#include "tests/fault/fault_process.h"
#include "tests/support/scenario.h"
#include "tests/support/session_end.h"
#include "tests/support/small_volume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The longest a launcher may take to end once interrupted, and to fail
// without an interrupt: its failure cleanup deletes up to 600 files.
constexpr DWORD end_limit_ms = 30000;
constexpr DWORD failure_limit_ms = 60000;
constexpr DWORD control_c_exit = 0xC000013A;

// The target directory of race_planted.exe ({TEMP}\race_planted_{PID}),
// planted before the launcher runs, and the file in it that shows it was
// left as it was.
const wchar_t planted_prefix[] = L"race_planted_";
const wchar_t planted_file[] = L"planted.txt";
const char planted_content[] = "planted by the test";

BOOL WINAPI survive_interrupt(DWORD) {
    return TRUE;
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       disposition, 0, nullptr);
}

// Standard error as a pipe that is full from the start: a filler thread's
// write fills it and waits, and so does every write after it, until
// `drain`, after its pause, reads all of it into `text` (the filler's lines
// left out).
struct SlowErrorPipe {
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    std::thread filler;
    std::thread drainer;
    std::string text;

    bool open() {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        if (!CreatePipe(&reader, &writer, &inheritable, 4096))
            return false;
        SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
        HANDLE own_writer = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), writer, GetCurrentProcess(), &own_writer, 0,
                             FALSE, DUPLICATE_SAME_ACCESS))
            return false;
        filler = std::thread([own_writer] {
            std::string lines;
            for (int i = 0; i < 4096; ++i)
                lines += "filler\n";
            DWORD written = 0;
            WriteFile(own_writer, lines.data(), static_cast<DWORD>(lines.size()), &written,
                      nullptr);
            CloseHandle(own_writer);
        });
        return true;
    }
    // Once the launcher has its end of the pipe.
    void close_writer() {
        CloseHandle(writer);
        writer = nullptr;
    }
    void drain(DWORD after_ms) {
        drainer = std::thread([this, after_ms] {
            Sleep(after_ms);
            char buffer[4096];
            DWORD got = 0;
            std::string all;
            while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0)
                all.append(buffer, got);
            for (size_t at = 0; at < all.size();) {
                size_t end = all.find('\n', at);
                end = end == std::string::npos ? all.size() : end + 1;
                if (all.compare(at, end - at, "filler\n") != 0)
                    text += all.substr(at, end - at);
                at = end;
            }
        });
    }
    // Once the launcher has ended: the rest of what was written.
    std::string finish() {
        filler.join();
        drainer.join();
        CloseHandle(reader);
        return text;
    }
};

// Starts RACE_LAUNCHER with TMP and TEMP set to RACE_TEMP, standard output
// and error into RACE_OUTPUT.out and .err; with RACE_PLANT, its target
// directory RACE_TEMP\RACE_PLANT<process id> is planted first; with
// RACE_SLOW_ERROR, standard error is a SlowErrorPipe drained 300 ms after
// the interrupt's moment. Waits RACE_DELAY milliseconds and, when the
// launcher still runs, interrupts it as RACE_INTERRUPT says ("control_c" to
// every process of this scenario's console, or "session_end"); without
// RACE_DELAY there is no interrupt. Then waits for the launcher's end and
// prints "pid=P interrupted=0|1 ended=0|1 exit=0x........ elapsed=MS
// new_threads=N unstarted=U images=I session=S": for a launcher that did
// not end, N counts its threads that began running after the interrupt, I
// names the images where they started, and U counts those that were made
// but never began; S is what went wrong with the session's end ("-":
// nothing). Returns 0, or 30 when the launcher cannot be started, 31 when
// the directory cannot be planted, 32 when the pipe cannot be made.
ONEFILE_SCENARIO(race_at) {
    SetConsoleCtrlHandler(survive_interrupt, TRUE);
    std::wstring launcher = environment_text(L"RACE_LAUNCHER");
    std::wstring temp = environment_text(L"RACE_TEMP");
    std::wstring output = environment_text(L"RACE_OUTPUT");
    std::wstring delay_text = environment_text(L"RACE_DELAY");
    bool session_end = environment_text(L"RACE_INTERRUPT") == L"session_end";
    std::wstring plant = environment_text(L"RACE_PLANT");
    bool slow_error = !environment_text(L"RACE_SLOW_ERROR").empty();
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable_file(output + L".out", GENERIC_WRITE, CREATE_ALWAYS);
    SlowErrorPipe slow_pipe;
    if (slow_error && !slow_pipe.open())
        return 32;
    startup.hStdError = slow_error
                            ? slow_pipe.writer
                            : inheritable_file(output + L".err", GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring line = L"\"" + launcher + L"\"";
    PROCESS_INFORMATION process = {};
    ULONGLONG start = GetTickCount64();
    bool created = start_launcher(launcher, line, TRUE, CREATE_SUSPENDED, startup, process);
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    if (slow_error)
        slow_pipe.close_writer();
    else
        CloseHandle(startup.hStdError);
    if (!created)
        return 30;
    // The target directory of this run, made before the launcher can.
    if (!plant.empty()) {
        std::wstring planted = temp + L"\\" + plant + std::to_wstring(process.dwProcessId);
        if (!CreateDirectoryW(planted.c_str(), nullptr) ||
            !write_file(planted + L"\\" + planted_file, planted_content)) {
            TerminateProcess(process.hProcess, 1);
            return 31;
        }
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    // The failure's message goes out 300 ms after the interrupt's moment,
    // whether or not the interrupt is still on its way (the session's end
    // waits for the launcher's answer).
    if (slow_error)
        slow_pipe.drain(delay_text.empty() ? 0 : std::stoul(delay_text) + 300);
    bool interrupted = false;
    std::set<DWORD> threads_before;
    std::string session_failure = "-";
    DWORD limit = failure_limit_ms;
    if (!delay_text.empty() &&
        WaitForSingleObject(process.hProcess, std::stoul(delay_text)) != WAIT_OBJECT_0) {
        threads_before = threads_of(process.dwProcessId);
        interrupted = true;
        limit = end_limit_ms;
        if (session_end) {
            std::string failure = end_session(process.dwProcessId);
            if (!failure.empty())
                session_failure = failure;
        } else {
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        }
    }
    bool ended = WaitForSingleObject(process.hProcess, limit) == WAIT_OBJECT_0;
    unsigned long elapsed = static_cast<unsigned long>(GetTickCount64() - start);
    NewThreads new_threads;
    if (!ended) {
        new_threads = threads_since(process.hProcess, process.dwProcessId, threads_before);
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, end_limit_ms);
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    if (slow_error)
        write_file(output + L".err", slow_pipe.finish());
    std::printf("pid=%lu interrupted=%d ended=%d exit=0x%08lX elapsed=%lu new_threads=%d "
                "unstarted=%d images=%s session=%s\n",
                process.dwProcessId, interrupted ? 1 : 0, ended ? 1 : 0, exit_code, elapsed,
                new_threads.begun, new_threads.unstarted, new_threads.images.c_str(),
                session_failure.c_str());
    std::fflush(stdout);
    return 0;
}

const char* mode_name(RaceMode mode) {
    return mode == RaceMode::per_run ? "per_run" : "cold_start";
}

const char* failure_name(RaceFailure failure) {
    switch (failure) {
    case RaceFailure::planted_directory:
        return "planted_directory";
    case RaceFailure::uncreatable_entry:
        return "uncreatable_entry";
    case RaceFailure::full_volume:
        return "full_volume";
    }
    return "?";
}

const wchar_t* fixture_name(const RaceCase& c) {
    bool cache = c.mode == RaceMode::cold_start;
    switch (c.failure) {
    case RaceFailure::planted_directory:
        return L"race_planted.exe";
    case RaceFailure::uncreatable_entry:
        return cache ? L"race_uncreatable_cache.exe" : L"race_uncreatable.exe";
    case RaceFailure::full_volume:
        return cache ? L"race_full_cache.exe" : L"race_full.exe";
    }
    return L"?";
}

// What the failure alone reports, in its one message.
const char* failure_message_part(RaceFailure failure) {
    switch (failure) {
    case RaceFailure::planted_directory:
        return "Error, failed to open '";
    case RaceFailure::uncreatable_entry:
        return "\\x\\y.txt' for writing.";
    case RaceFailure::full_volume:
        return "Error, couldn't unpack file to target path. ([Error 112] ";
    }
    return "?";
}

// The room that the volume keeps for a full volume race: some 250 of the
// tree's 600 files of 4 KiB, each taking two pages of the tmpfs.
constexpr uint64_t full_volume_room = 2u << 20;

int count_messages(const std::string& text) {
    int count = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 6, "Error,") == 0)
            ++count;
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return count;
}

struct RaceOutcome {
    // Milliseconds after the launcher's start; -1: no interrupt.
    long delay = -1;
    bool interrupted = false;
    bool ended = false;
    unsigned long exit_code = 0;
    unsigned long elapsed = 0;
    unsigned new_threads = 0;
    // Threads made after the interrupt that never began.
    unsigned unstarted = 0;
    std::string images, session;
    std::string messages_text;
    int messages = 0;
    std::string left;
    std::vector<std::string> problems;
};

// One race's folders: `base` holds the launcher's output, `temp` is its
// temporary folder (on the small volume for a full volume case).
struct RaceFolders {
    std::wstring base, temp;
};

// Runs the launcher of `c` once in `folders`, interrupted after `delay` ms
// unless it is -1, and checks how it ended.
RaceOutcome run_race(const RaceCase& c, const RaceFolders& folders, long delay) {
    RaceOutcome outcome;
    outcome.delay = delay;
    remove_tree(folders.temp);
    if (!CreateDirectoryW(folders.temp.c_str(), nullptr)) {
        outcome.problems.push_back("cannot create the temporary folder");
        return outcome;
    }

    ProcessOptions options;
    options.creation_flags = CREATE_NO_WINDOW;
    options.output_files = folders.base + L"\\scenario";
    options.limit_ms = failure_limit_ms + 2 * end_limit_ms;
    options.environment = {
        L"RACE_LAUNCHER=" + test_executable_directory() + L"\\" + fixture_name(c),
        L"RACE_TEMP=" + folders.temp,
        L"RACE_OUTPUT=" + folders.base + L"\\launcher",
        L"RACE_DELAY=" + (delay < 0 ? std::wstring() : std::to_wstring(delay)),
        std::wstring(L"RACE_INTERRUPT=") +
            (c.interrupt == RaceInterrupt::session_end ? L"session_end" : L"control_c"),
        std::wstring(L"RACE_PLANT=") +
            (c.failure == RaceFailure::planted_directory ? planted_prefix : L""),
        std::wstring(L"RACE_SLOW_ERROR=") + (c.slow_error ? L"1" : L"")};
    ProcessResult result = run_scenario("race_at", options);
    unsigned long process_id = 0;
    unsigned interrupted = 0, ended = 0;
    char images[512] = "", session[512] = "";
    if (result.exit_code != 0 ||
        std::sscanf(result.out.c_str(),
                    "pid=%lu interrupted=%u ended=%u exit=0x%lx elapsed=%lu new_threads=%u "
                    "unstarted=%u images=%511s session=%511[^\r\n]",
                    &process_id, &interrupted, &ended, &outcome.exit_code, &outcome.elapsed,
                    &outcome.new_threads, &outcome.unstarted, images, session) != 9) {
        outcome.problems.push_back("the scenario failed (" + std::to_string(result.exit_code) +
                                   "): " + result.out + result.err);
        return outcome;
    }
    outcome.interrupted = interrupted == 1;
    outcome.ended = ended == 1;
    outcome.images = images;
    outcome.session = session;

    std::string out, err;
    read_file(folders.base + L"\\launcher.out", out);
    read_file(folders.base + L"\\launcher.err", err);
    outcome.messages_text = out + err;
    outcome.messages = count_messages(outcome.messages_text);

    // What the run left: the planted directory must be as the test made it;
    // the cache's own folders ({TEMP}\cache\Race) may stay when empty.
    if (c.failure == RaceFailure::planted_directory) {
        std::wstring planted = folders.temp + L"\\" + planted_prefix + std::to_wstring(process_id);
        std::string content;
        if (list_directory(planted) != std::vector<std::wstring>{planted_file} ||
            !read_file(planted + L"\\" + planted_file, content) || content != planted_content)
            outcome.problems.push_back(GetFileAttributesW(planted.c_str()) ==
                                               INVALID_FILE_ATTRIBUTES
                                           ? "the planted directory was deleted"
                                           : "the planted directory was changed");
        remove_tree(planted);
    }
    if (c.mode == RaceMode::cold_start) {
        RemoveDirectoryW((folders.temp + L"\\cache\\Race").c_str());
        RemoveDirectoryW((folders.temp + L"\\cache").c_str());
    }
    TreeCount left = count_tree(folders.temp);
    if (left.files + left.directories > 0)
        outcome.left = std::to_string(left.files) + " files, " + std::to_string(left.directories) +
                       " directories";

    bool interrupt_ending = outcome.exit_code == control_c_exit || outcome.exit_code == 0;
    if (!outcome.ended)
        outcome.problems.push_back("the launcher did not end within its limit; threads begun "
                                   "after the interrupt: " +
                                   std::to_string(outcome.new_threads) + " (" + outcome.images +
                                   "), made but never begun: " + std::to_string(outcome.unstarted));
    else if (outcome.exit_code != 2 && !interrupt_ending)
        outcome.problems.push_back("an unexpected exit code");
    if (outcome.messages > 1)
        outcome.problems.push_back("more than one message");
    else if (outcome.ended && outcome.exit_code == 2 && outcome.messages != 1)
        outcome.problems.push_back("the failure's exit code without its message");
    // Wine quirk: the session's end ends the launcher from outside (exit code
    // 0) once its window has answered, whatever it was doing; only there may
    // a failure's message come with the interrupt's ending.
    else if (outcome.ended && interrupt_ending && outcome.messages != 0 &&
             c.interrupt == RaceInterrupt::control_c)
        outcome.problems.push_back("the interrupt's ending after the failure's message");
    if (!outcome.left.empty())
        outcome.problems.push_back("left behind: " + outcome.left);
    if (outcome.session != "-")
        outcome.problems.push_back("the session's end: " + outcome.session);
    return outcome;
}

// Wine quirk: a Ctrl+C whose handler thread never began
// (wine_lost_the_interrupt).
bool wine_quirk_interrupt_lost(const RaceCase& c, const RaceOutcome& outcome) {
    return c.interrupt == RaceInterrupt::control_c && outcome.interrupted && !outcome.ended &&
           wine_lost_the_interrupt(static_cast<int>(outcome.new_threads),
                                   static_cast<int>(outcome.unstarted));
}

std::string describe(const RaceCase& c, unsigned seed, int race, const RaceOutcome& outcome) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "race %s seed %u race %d delay %ld ms: interrupted=%d ended=%d exit=0x%08lX "
                  "elapsed=%lu ms messages=%d",
                  c.name, seed, race, outcome.delay, outcome.interrupted ? 1 : 0,
                  outcome.ended ? 1 : 0, outcome.exit_code, outcome.elapsed, outcome.messages);
    std::string text = line;
    for (const std::string& problem : outcome.problems)
        text += "\n  FAILED: " + problem;
    if (!outcome.problems.empty() && !outcome.messages_text.empty())
        text += "\n  output: " + outcome.messages_text;
    return text;
}

// Holds the small volume for one test process at a time (as
// tests/e2e/failed_start_test.cpp does) and keeps `room` bytes free on it.
class VolumeUse {
  public:
    explicit VolumeUse(const std::wstring& volume) : volume_(volume) {
        lock_ = CreateMutexW(nullptr, FALSE, L"onefile-test-small-volume");
        DWORD waited = lock_ == nullptr ? WAIT_FAILED : WaitForSingleObject(lock_, 600000);
        held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        DeleteFileW(filler().c_str());
    }
    ~VolumeUse() {
        DeleteFileW(filler().c_str());
        if (held_)
            ReleaseMutex(lock_);
        if (lock_ != nullptr)
            CloseHandle(lock_);
    }
    bool held() const { return held_; }
    // Fills the volume up to `room` free bytes, the filler of the race
    // before replaced.
    bool leave_free(uint64_t room) {
        DeleteFileW(filler().c_str());
        uint64_t free_now = free_bytes(volume_);
        if (free_now <= room + (8u << 20))
            return false;
        write_filler(filler(), free_now - room);
        return free_bytes(volume_) <= room + (64u << 10);
    }

  private:
    std::wstring filler() const { return volume_ + L"\\race_filler.bin"; }
    std::wstring volume_;
    HANDLE lock_ = nullptr;
    bool held_ = false;
};

int environment_number(const wchar_t* name, int fallback) {
    std::wstring text = environment_text(name);
    return text.empty() ? fallback : std::stoi(text);
}

} // namespace

void PrintTo(const RaceCase& race_case, std::ostream* os) {
    *os << race_case.name;
}

void run_races(const RaceCase& c) {
    unsigned seed = static_cast<unsigned>(environment_number(L"ONEFILE_FAULT_SEED", 0));
    if (seed == 0)
        seed = c.seed;
    int races = environment_number(L"ONEFILE_RACE_COUNT", c.races);
    bool full_volume = c.failure == RaceFailure::full_volume;
    std::wstring volume = environment_text(L"ONEFILE_SMALL_VOLUME");
    if (full_volume && volume.empty())
        GTEST_SKIP() << "no small volume (ONEFILE_SMALL_VOLUME): the harness mounts one where "
                        "it may";
    if (c.interrupt == RaceInterrupt::session_end) {
        ASSERT_TRUE(top_level_windows_work())
            << "no window can be created: under Wine the prefix needs "
               "HKCU\\Software\\Wine\\Drivers Graphics=null (scripts/run-tests.sh sets it)";
    }
    std::printf("race %s: mode %s, failure %s, seed %u, %d races\n", c.name, mode_name(c.mode),
                failure_name(c.failure), seed, races);
    std::fflush(stdout);

    // Full volume races share the one volume, session end races every
    // window of the prefix: those run one at a time; the others side by side.
    int parallel = full_volume || c.interrupt == RaceInterrupt::session_end ? 1 : 3;
    std::wstring root = make_scratch_directory(L"fault_race");
    std::unique_ptr<VolumeUse> volume_use;
    if (full_volume) {
        volume_use = std::make_unique<VolumeUse>(volume);
        ASSERT_TRUE(volume_use->held());
    }
    auto folders_of = [&](int slot) {
        RaceFolders folders;
        folders.base = root + L"\\slot" + std::to_wstring(slot);
        CreateDirectoryW(folders.base.c_str(), nullptr);
        folders.temp = (full_volume ? volume + L"\\race_temp" : folders.base + L"\\temp");
        return folders;
    };
    auto prepare_volume = [&]() {
        return !full_volume || volume_use->leave_free(full_volume_room);
    };

    // The failure alone, once: it must end as designed; its length spreads
    // the races' delays.
    ASSERT_TRUE(prepare_volume());
    RaceFolders first = folders_of(0);
    RaceOutcome alone = run_race(c, first, -1);
    std::printf("%s\n", describe(c, seed, -1, alone).c_str());
    std::fflush(stdout);
    ASSERT_TRUE(alone.problems.empty()) << describe(c, seed, -1, alone);
    ASSERT_EQ(alone.exit_code, 2u) << describe(c, seed, -1, alone);
    ASSERT_NE(alone.messages_text.find(failure_message_part(c.failure)), std::string::npos)
        << alone.messages_text;

    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delays(0, static_cast<long>(alone.elapsed * 5 / 4));
    std::vector<long> delay_of(static_cast<size_t>(races));
    for (long& delay : delay_of)
        delay = delays(random);

    std::mutex report_lock;
    int failed = 0, failure_won = 0, interrupt_won = 0, wine_lost = 0;
    std::atomic<int> next{0};
    auto work = [&](int slot) {
        RaceFolders folders = folders_of(slot);
        for (int race = next++; race < races; race = next++) {
            RaceOutcome outcome;
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (!prepare_volume()) {
                    outcome.problems.push_back("cannot fill the small volume");
                    break;
                }
                outcome = run_race(c, folders, delay_of[static_cast<size_t>(race)]);
                if (!wine_quirk_interrupt_lost(c, outcome))
                    break;
                std::lock_guard<std::mutex> hold(report_lock);
                ++wine_lost;
                std::printf("wine quirk: the Ctrl+C of race %s seed %u race %d began no handler "
                            "thread in the launcher; this race once more\n",
                            c.name, seed, race);
            }
            std::lock_guard<std::mutex> hold(report_lock);
            std::string text = describe(c, seed, race, outcome);
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            if (!outcome.problems.empty()) {
                ++failed;
                ADD_FAILURE() << text;
            } else if (outcome.exit_code == 2) {
                ++failure_won;
            } else {
                ++interrupt_won;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int slot = 0; slot < parallel; ++slot)
        workers.emplace_back(work, slot + 1);
    for (std::thread& worker : workers)
        worker.join();
    std::printf("race %s seed %u: %d races, %d failed, %d clean (failure first %d, interrupt "
                "first %d), %d Ctrl+C lost to Wine and run again\n",
                c.name, seed, races, failed, races - failed, failure_won, interrupt_won, wine_lost);
    std::fflush(stdout);
    if (full_volume)
        remove_tree(volume + L"\\race_temp");
    remove_tree(root);
}
