// The progress line and the summary: their texts, and how often the line is
// drawn, on a clock that the test moves by hand.
#include "packer/pack_progress.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Clock = ProgressDisplay::Clock;

// A display on a temporary file, and the bytes it has written so far.
class Display : public ::testing::Test {
  protected:
    void TearDown() override { std::fclose(file); }

    std::string written() {
        std::fflush(file);
        long size = std::ftell(file);
        std::string bytes(static_cast<size_t>(size), '\0');
        std::rewind(file);
        size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fseek(file, 0, SEEK_END);
        return bytes.substr(0, got);
    }

    std::FILE* file = std::tmpfile();
    Clock::time_point now{};
    std::function<Clock::time_point()> clock = [this] { return now; };
};

// Of 13 entries and a stream of 3 MiB.
PayloadProgress progress(uint64_t entries_done, uint64_t stream_compressed, uint64_t output_done) {
    PayloadProgress done;
    done.entries_done = entries_done;
    done.entries_total = 13;
    done.stream_compressed = stream_compressed;
    done.stream_total = 3 * 1024 * 1024;
    done.output_done = output_done;
    return done;
}

TEST(ProgressLine, ShowsFilesBytesAndTheRatioSoFar) {
    EXPECT_EQ(progress_line(progress(5, 1258291, 314573)),
              "5/13 files read, 1.2 of 3.0 MiB compressed, ratio 25.0%");
    // Nothing compressed yet (workers still collecting input): no ratio.
    EXPECT_EQ(progress_line(progress(2, 0, 0)), "2/13 files read, 0.0 of 3.0 MiB compressed");
}

TEST(SummaryLine, NamesTheOutputAndTheSizes) {
    PackSummary summary;
    summary.output_path = "out/App.exe";
    summary.entries = 13;
    summary.input_bytes = 3000000;
    summary.payload_bytes = 120000;
    summary.exe_bytes = 650000;
    EXPECT_EQ(summary_line(summary), "wrote 'out/App.exe' (650000 bytes): 13 entries, 3000000 "
                                     "input bytes, payload 120000 bytes (4.0% of the input)");
    summary.entries = 1;
    summary.input_bytes = 0;
    EXPECT_EQ(summary_line(summary), "wrote 'out/App.exe' (650000 bytes): 1 entry, 0 input "
                                     "bytes, payload 120000 bytes");
    summary.given_payload = true;
    EXPECT_EQ(summary_line(summary),
              "wrote 'out/App.exe' (650000 bytes): the given payload of 120000 bytes");
}

TEST_F(Display, DrawsAtMostOncePerIntervalOnOneLine) {
    const std::string first = "3/13 files read, 2.0 of 3.0 MiB compressed, ratio 50.0%";
    {
        ProgressDisplay display(file, clock);
        display.update(progress(1, 1048576, 1048576));
        now += ProgressDisplay::interval / 2;
        display.update(progress(2, 1048576, 1048576));
        EXPECT_EQ(written(), "") << "nothing before the first interval has passed";

        now += ProgressDisplay::interval / 2;
        display.update(progress(3, 2097152, 1048576));
        EXPECT_EQ(written(), "\r" + first);

        now += ProgressDisplay::interval - Clock::duration(1);
        display.update(progress(4, 2097152, 1048576));
        EXPECT_EQ(written(), "\r" + first);

        // A shorter line is padded to cover the longer one before it.
        now += Clock::duration(1);
        display.update(progress(4, 0, 0));
        std::string second = "4/13 files read, 0.0 of 3.0 MiB compressed";
        EXPECT_EQ(written(),
                  "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' '));
    }
    // Going out of scope blanks the line and returns to its start.
    std::string blank = "\r" + std::string(first.size(), ' ') + "\r";
    std::string all = written();
    ASSERT_GE(all.size(), blank.size());
    EXPECT_EQ(all.substr(all.size() - blank.size()), blank);
}

TEST_F(Display, LeavesNothingWhenItNeverDrew) {
    {
        ProgressDisplay display(file, clock);
        display.update(progress(1, 10, 10));
        display.finish();
    }
    EXPECT_EQ(written(), "");
}

} // namespace
