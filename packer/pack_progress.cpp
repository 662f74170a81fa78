/*
 * Formats a pack's counters as one-line texts and keeps a progress line drawn in place. update()
 * asks the clock first and formats only when a drawing is due. The width of the widest line drawn
 * so far passes from one update() to the next and on to finish(), which blanks that many columns.
 */
#include "packer/pack_progress.h"

#include "packer/pack_error.h"

#include <utility>

namespace {

std::string mebibytes(uint64_t bytes) {
    // Even the largest uint64_t gives only 17592186044416.0, 16 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// `whole` must not be 0; both callers test it first. 1 of 8 gives "12.5%".
std::string percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

} // namespace

std::string progress_line(const PayloadProgress& progress) {
    std::string line = std::to_string(progress.entries_done) + "/" +
                       std::to_string(progress.entries_total) + " files read, " +
                       mebibytes(progress.stream_compressed) + " of " +
                       mebibytes(progress.stream_total) + " MiB compressed";
    if (progress.stream_compressed > 0)
        line += ", ratio " + percent(progress.output_done, progress.stream_compressed);
    return line;
}

std::string summary_line(const PackSummary& summary) {
    std::string line = "wrote " + shown_path(summary.output_path) + " (" +
                       std::to_string(summary.exe_bytes) + " bytes): ";
    if (summary.given_payload)
        return line + "the given payload of " + std::to_string(summary.payload_bytes) + " bytes";
    line += std::to_string(summary.entries) + (summary.entries == 1 ? " entry, " : " entries, ") +
            std::to_string(summary.input_bytes) + " input bytes, payload " +
            std::to_string(summary.payload_bytes) + " bytes";
    if (summary.input_bytes > 0)
        line += " (" + percent(summary.payload_bytes, summary.input_bytes) + " of the input)";
    return line;
}

// Calling now_() here relies on now_ being declared before last_drawn_ in the class. Starting from
// the present time holds the first line back.
ProgressDisplay::ProgressDisplay(std::FILE* terminal, std::function<Clock::time_point()> now)
    : terminal_(terminal), now_(std::move(now)), last_drawn_(now_()) {}

ProgressDisplay::~ProgressDisplay() {
    finish();
}

void ProgressDisplay::update(const PayloadProgress& progress) {
    Clock::time_point now = now_();
    if (now - last_drawn_ < interval)
        return;
    last_drawn_ = now;
    std::string line = progress_line(progress);
    // Blanks cover what a longer line before left behind.
    size_t width = line.size();
    if (width < drawn_width_)
        line.append(drawn_width_ - width, ' ');
    std::fprintf(terminal_, "\r%s", line.c_str());
    std::fflush(terminal_);
    // Keeps the maximum: after lines of 60 and 55 columns it stays 60.
    drawn_width_ = width > drawn_width_ ? width : drawn_width_;
}

void ProgressDisplay::finish() {
    // Makes a second call harmless, such as the destructor's after an explicit finish().
    if (drawn_width_ == 0)
        return;
    std::fprintf(terminal_, "\r%s\r", std::string(drawn_width_, ' ').c_str());
    std::fflush(terminal_);
    drawn_width_ = 0;
}
