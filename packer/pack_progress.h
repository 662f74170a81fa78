// What the packer tells a user about a pack: a progress line while the
// payload is compressed, on a terminal only, and a summary at the end.
#pragma once

#include "packer/pack_summary.h"
#include "packer/payload_writer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

// "5/13 files read, 1.2 of 3.0 MiB compressed, ratio 31.2%": entries given
// to the compressor, the entry stream compressed so far, and compressed bytes
// per byte compressed (left out until there is one).
std::string progress_line(const PayloadProgress& progress);

// One line without its line feed: the output, its size, the entries, the
// input and payload sizes and their ratio (or the given payload's size).
std::string summary_line(const PackSummary& summary);

// A progress line kept on one line of a terminal, rewritten after a carriage
// return at most every `interval`; nothing is drawn before the first
// interval has passed, so short packs show none.
class ProgressDisplay {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration interval = std::chrono::milliseconds(250);

    // `terminal` receives the line; `now` reads the clock (tests pass their own).
    explicit ProgressDisplay(std::FILE* terminal,
                             std::function<Clock::time_point()> now = Clock::now);
    // Removes the line (finish()), so that what follows starts on a clean one.
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // Draws `progress` when the interval since the last drawing has passed.
    void update(const PayloadProgress& progress);
    // Blanks the line and returns to its start, when one was drawn.
    void finish();

  private:
    std::FILE* terminal_;
    std::function<Clock::time_point()> now_;
    Clock::time_point last_drawn_;
    size_t drawn_width_ = 0;
};
