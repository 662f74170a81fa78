#include "base/run_ending.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

// The thread that owns the ending, 0 while none does: taken once with a
// compare-exchange by the first claim, never given back.
std::atomic<DWORD> ending_thread{0};
// Written on the main thread before the run's second thread starts, then
// only read; taken out by the one run of the cleanup.
std::atomic<void (*)()> run_cleanup{nullptr};

} // namespace

void set_run_cleanup(void (*cleanup)()) {
    run_cleanup.store(cleanup);
}

bool try_claim_run_ending() {
    DWORD self = GetCurrentThreadId();
    DWORD owner = 0;
    return ending_thread.compare_exchange_strong(owner, self) || owner == self;
}

void claim_run_ending() {
    if (!try_claim_run_ending())
        wait_for_run_end();
}

bool run_ending_claimed() {
    return ending_thread.load() != 0;
}

void run_ending_cleanup() {
    claim_run_ending();
    if (void (*cleanup)() = run_cleanup.exchange(nullptr))
        cleanup();
}

void end_run(uint32_t status) {
    run_ending_cleanup();
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), status);
    // TerminateProcess on the own process does not return; should it ever:
    ExitProcess(status);
}

void wait_for_run_end() {
    for (;;)
        Sleep(INFINITE);
}
