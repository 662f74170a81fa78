#include "payload/payload_stream.h"

#include "base/build_settings.h"
#include "base/run_ending.h"
#include "format/entry_stream.h"
#include "tests/payload/allocation_seam.h"
#include "tests/payload/payload_fixtures.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string decode_error = "Error, couldn't decode attached data.\r\n";
const std::string header_error = "Error, couldn't find attached data header.\r\n";
const std::string memory_error = "Error, couldn't allocate memory.\r\n";

// A payload array, the entry stream its frame holds, and the reads made on
// it. Each case runs in a process of its own; its outcome is the exit code and
// standard output of that process.
struct ReaderCase {
    const char* name;
    std::string array;
    // How much of the array the reader is given.
    uint64_t length;
    // What the reads should deliver, joined in order; a failing case may ask for more than this.
    std::string content;
    std::vector<uint64_t> reads;
    DWORD exit_code;
    std::string out;
};

ReaderCase reads_on(const char* name, const std::string& array, const std::string& content,
                    std::vector<uint64_t> reads, DWORD exit_code = 0, std::string out = "") {
    return {name, array, array.size(), content, std::move(reads), exit_code, std::move(out)};
}

// The largest block a frame holds.
constexpr uint64_t block_size = 131072;

// Requests of `piece` bytes, the last one shorter, for `total` bytes.
std::vector<uint64_t> in_pieces_of(uint64_t piece, uint64_t total) {
    std::vector<uint64_t> reads(total / piece, piece);
    if (total % piece != 0)
        reads.push_back(total % piece);
    return reads;
}

// Count must not exceed the text's length, or the subtraction wraps.
std::string without_end(std::string text, size_t count) {
    text.resize(text.size() - count);
    return text;
}

const std::vector<ReaderCase>& reader_cases() {
    static const std::vector<ReaderCase> cases = [] {
        const std::string small = patterned_bytes(1000, 2);
        const std::string large = patterned_bytes(300000, 3);
        const std::string wide_window_frame = make_payload_array(raw_frame(small, 0x89));
        // 4 bytes give a frame of 13 bytes: it ends at offset 16, so the
        // length marker follows it with no fill between.
        const std::string four = "\x01\x02\x03\x04";
        std::string dictionary_frame = raw_frame(small);
        dictionary_frame[4] = '\x01'; // one-byte dictionary ID follows
        dictionary_frame.insert(dictionary_frame.begin() + 6, '\x07');
        // A frame that ends the reader's input (no fill, no length marker)
        // is still read to its last byte.
        const std::string zeros(400000, '\0');
        const std::string bare_frame = "MRV" + compressed_frame(zeros);
        // Two RLE blocks of 100000 bytes, the second not the last, and
        // nothing after them: every byte of both is served, in any requests,
        // and a request past them ends in the decode error.
        std::string held_frame("\x28\xB5\x2F\xFD\x00\x88", 6);
        for (char byte : {'a', 'b'})
            held_frame += std::string{'\x02', '\x35', '\x0C', byte}; // 100000 << 3 | RLE
        const std::string held = std::string(100000, 'a') + std::string(100000, 'b');
        const uint64_t held_rest = held.size() - block_size;
        // Several laps of the ring: a window of 1 KiB (the ring holds the
        // least history), and a window of the least history itself, with
        // matches reaching back across each lap's start.
        const std::string laps = patterned_bytes(3300000, 5);
        const std::string chunk = patterned_bytes(700000, 6);
        const std::string repeats = chunk + chunk + laps.substr(0, 300000) + chunk + chunk;
        // A checksum that does not match: the blocks before the last are
        // served, the last one is not.
        std::string bad_checksum = compressed_frame(large, 17, true);
        bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);

        return std::vector<ReaderCase>{
            reads_on("zero_bytes_decode_nothing", wide_window_frame, small, {0, 0}),
            reads_on("window_above_limit", wide_window_frame, small, {1}, 2, decode_error),
            reads_on("window_at_limit", make_payload_array(raw_frame(large, 0x88)), large,
                     {large.size()}),
            reads_on("library_frame_in_pieces", payload_of(large), large,
                     {2, 8, 131062, 32768, 1, 135659, 500}),
            reads_on("name_sized_requests", payload_of(small), small,
                     std::vector<uint64_t>(500, 2)),
            reads_on("frame_ending_the_input", bare_frame, zeros, {zeros.size()}),
            reads_on("cut_frame_held_output_in_a_later_request", "MRV" + held_frame, held,
                     {block_size, held_rest}),
            reads_on("cut_frame_held_output_in_small_requests", "MRV" + held_frame, held,
                     {2, 8, block_size - 10, 2, held_rest - 2}),
            reads_on("cut_frame_past_its_held_output", "MRV" + held_frame, held,
                     {block_size, held_rest, 1}, 2, decode_error),
            reads_on("laps_of_a_small_window",
                     make_payload_array(compressed_frame(laps, 10, false)), laps,
                     {1, block_size - 1, 1 << 20, 7, laps.size() - (1 << 20) - block_size - 7}),
            reads_on("laps_of_the_least_history_window",
                     make_payload_array(compressed_frame(repeats, 20, false)), repeats,
                     in_pieces_of(32768, repeats.size())),
            reads_on("checksum_matching", make_payload_array(compressed_frame(large, 17, true)),
                     large, {large.size()}),
            reads_on("checksum_mismatch_up_to_the_last_block", make_payload_array(bad_checksum),
                     large, {2 * block_size}),
            reads_on("checksum_mismatch_in_the_last_block", make_payload_array(bad_checksum), large,
                     {2 * block_size, 1}, 2, decode_error),
            reads_on("past_end_raw", make_payload_array(raw_frame(small)), small, {1000, 1}, 2,
                     decode_error),
            reads_on("past_end_in_one_request", payload_of(small), small, {1001}, 2, decode_error),
            reads_on("past_end_without_fill", make_payload_array(raw_frame(four)), four, {4, 1}, 2,
                     decode_error),
            reads_on("past_end_of_empty_stream", make_payload_array(raw_frame("")), "", {1}, 2,
                     decode_error),
            reads_on("truncated_library_frame",
                     make_payload_array(without_end(compressed_frame(large), 20)), large,
                     {large.size()}, 2, decode_error),
            reads_on("truncated_raw_frame", make_payload_array(without_end(raw_frame(small), 400)),
                     small, {small.size()}, 2, decode_error),
            reads_on("frame_needing_dictionary", make_payload_array(dictionary_frame), small, {1},
                     2, decode_error),
            reads_on("wrong_magic", "MRW" + wide_window_frame.substr(3), small, {0}, 2,
                     header_error),
            reads_on("magic_in_other_case", "mRV" + wide_window_frame.substr(3), small, {0}, 2,
                     header_error),
            ReaderCase{"shorter_than_magic", "MRV", 2, "", {0}, 2, header_error},
        };
    }();
    return cases;
}

// Runs the case named by PAYLOAD_READER_CASE: exit code 0 when every read
// delivered the right bytes, 1 with a line on standard output otherwise.
ONEFILE_SCENARIO(reader_case) {
    char name[64] = "";
    GetEnvironmentVariableA("PAYLOAD_READER_CASE", name, sizeof name);
    for (const ReaderCase& c : reader_cases()) {
        if (c.name != std::string(name))
            continue;
        open_payload(c.array, c.length);
        size_t offset = 0;
        for (uint64_t count : c.reads) {
            // The filler is not zero, so a read that leaves bytes unwritten also shows in the case
            // whose content is all zeros.
            std::string bytes(count, '\x5A');
            read_payload_bytes(bytes.data(), count);
            // A read past the end that wrongly returns is caught here too: after 1000 of 1000
            // bytes, substr(1000, 1) is empty and cannot equal the one byte read.
            if (bytes != c.content.substr(offset, count)) {
                printf("wrong bytes at offset %zu", offset);
                return 1;
            }
            offset += count;
        }
        return 0;
    }
    printf("no case %s", name);
    return 1;
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of a dump of the object.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, DeliversExactlyTheRequestedBytesOrStops) {
    const ReaderCase& c = GetParam();
    ProcessOptions options;
    options.environment = {L"PAYLOAD_READER_CASE=" + widen(c.name)};
    ProcessResult result = run_scenario("reader_case", options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTest, testing::ValuesIn(reader_cases()),
                         [](const testing::TestParamInfo<ReaderCase>& param_info) {
                             // GoogleTest needs these to be unique and made of letters, digits and
                             // underscores, so the case names must be too.
                             return std::string(param_info.param.name);
                         });

// Kept outside the function because a handler given to atexit cannot capture anything.
size_t large_allocations_before;

void print_large_allocations() {
    printf("large allocations: %zu", large_allocation_count - large_allocations_before);
}

// Prints, when the process ends (through exit, or through a reported
// failure, after the run's cleanup), how many large blocks were allocated
// from now on.
void report_large_allocations_at_exit() {
    large_allocations_before = large_allocation_count;
    atexit(print_large_allocations);
    set_run_cleanup(print_large_allocations);
}

ONEFILE_SCENARIO(wrong_magic_allocates_nothing) {
    report_large_allocations_at_exit();
    open_payload("MRX" + make_payload_array(raw_frame("")).substr(3));
    return 0;
}
ONEFILE_SCENARIO(ring_allocation_fails) {
    report_large_allocations_at_exit();
    failing_large_allocation = large_allocation_count + 1;
    open_payload(make_payload_array(raw_frame("")));
    return 0;
}
ONEFILE_SCENARIO(context_allocation_fails) {
    report_large_allocations_at_exit();
    failing_large_allocation = large_allocation_count + 2;
    open_payload(make_payload_array(raw_frame("")));
    return 0;
}
ONEFILE_SCENARIO(open_allocates_ring_and_context) {
    report_large_allocations_at_exit();
    open_payload(make_payload_array(raw_frame("")));
    return 0;
}

struct OpenCase {
    const char* scenario;
    DWORD exit_code;
    std::string out;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.scenario;
}

class OpenTest : public testing::TestWithParam<OpenCase> {};

// The large allocations are the ring and the context: none before the
// magic is accepted, and a failed one is the last attempted.
TEST_P(OpenTest, AllocatesOnlyAfterTheMagic) {
    const OpenCase& c = GetParam();
    ProcessResult result = run_scenario(c.scenario);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Open, OpenTest,
    testing::Values(OpenCase{"wrong_magic_allocates_nothing", 2,
                             header_error + "large allocations: 0"},
                    OpenCase{"ring_allocation_fails", 2, memory_error + "large allocations: 1"},
                    OpenCase{"context_allocation_fails", 2, memory_error + "large allocations: 2"},
                    OpenCase{"open_allocates_ring_and_context", 0, "large allocations: 2"}),
    [](const testing::TestParamInfo<OpenCase>& param_info) {
        return std::string(param_info.param.scenario);
    });

// The stream's bookkeeping between requests, on a frame the library made:
// blocks of 131072 bytes.
class RingTest : public testing::Test {
  protected:
    void SetUp() override {
        content_ = patterned_bytes(300000, 4);
        open_payload(payload_of(content_));
        input_left_ = payload_stream.input_left;
    }
    void TearDown() override { close_payload_stream(); }

    std::string read(uint64_t count) {
        std::string bytes(count, '\0');
        read_payload_bytes(bytes.data(), count);
        return bytes;
    }

    std::string content_;
    uint64_t input_left_ = 0;
};

TEST_F(RingTest, FirstRequestDecodesTheFirstBlock) {
    read_payload_bytes(nullptr, 0);
    EXPECT_EQ(payload_stream.input_left, input_left_);
    EXPECT_EQ(payload_stream.decoded, 0u);

    EXPECT_EQ(read(1), content_.substr(0, 1));
    EXPECT_LT(payload_stream.input_left, input_left_);
    EXPECT_EQ(payload_stream.decoded, block_size);
    EXPECT_EQ(payload_stream.read, 1u);
}

TEST_F(RingTest, RequestSpanningABlockTakesTheUnreadBytesFirst) {
    EXPECT_EQ(read(block_size - 100), content_.substr(0, block_size - 100));
    uint64_t left = payload_stream.input_left;

    EXPECT_EQ(read(32768), content_.substr(block_size - 100, 32768));
    EXPECT_LT(payload_stream.input_left, left);
    EXPECT_EQ(payload_stream.decoded, 2 * block_size);
    EXPECT_EQ(payload_stream.read, block_size - 100 + 32768);
}

TEST_F(RingTest, UnreadBytesAreServedWithoutTheDecoder) {
    read(10);
    uint64_t left = payload_stream.input_left;
    for (int i = 0; i < 1000; ++i)
        read(2);
    EXPECT_EQ(payload_stream.input_left, left);
    EXPECT_EQ(payload_stream.read, 2010u);
}

TEST_F(RingTest, SkippedBytesStayInTheRing) {
    read(5);
    skip_payload_bytes(200000);
    EXPECT_EQ(payload_stream.read, 200005u);
    PayloadRingView view = payload_ring_view();
    uint64_t count = 0;
    const unsigned char* bytes = payload_ring_bytes_at(view, 5, &count);
    EXPECT_EQ(count, 2 * block_size - 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 200000),
              content_.substr(5, 200000));
    EXPECT_EQ(read(99995), content_.substr(200005));
}

// A reader on another thread, played on this one: it takes bytes only when
// the decoder is about to overwrite them, so it lags as far as the ring
// lets it, and checks each byte against the content.
std::string lagging_content;
uint64_t lagging_position;
PayloadRingView lagging_view;
bool lagging_bytes_wrong;

void take_lagging_bytes_up_to(uint64_t position) {
    while (lagging_position < position) {
        uint64_t count = 0;
        const unsigned char* bytes = payload_ring_bytes_at(lagging_view, lagging_position, &count);
        count = std::min(count, position - lagging_position);
        if (std::string(reinterpret_cast<const char*>(bytes), count) !=
            lagging_content.substr(lagging_position, count))
            lagging_bytes_wrong = true;
        lagging_position += count;
    }
}

void note_lagging_view() {
    lagging_view = payload_ring_view();
}

TEST(LaggingReaderTest, FindsEveryByteInTheRingUntilItLetsItGo) {
    // 1 KiB window: the ring holds the least history, 1 MiB and two blocks.
    lagging_content = patterned_bytes(5000000, 7);
    open_payload(make_payload_array(compressed_frame(lagging_content, 10, false)));
    lagging_position = 0;
    lagging_bytes_wrong = false;
    payload_stream.before_overwrite = take_lagging_bytes_up_to;
    payload_stream.after_decode = note_lagging_view;

    skip_payload_bytes(lagging_content.size());
    EXPECT_GT(payload_stream.previous_lap_start, 0u);
    // It could stay more than the least history behind, and never more
    // than the ring.
    EXPECT_GT(payload_stream.decoded - lagging_position, payload_min_history);
    EXPECT_LE(payload_stream.decoded - lagging_position, payload_stream.ring_size);
    take_lagging_bytes_up_to(lagging_content.size());
    EXPECT_FALSE(lagging_bytes_wrong);
    EXPECT_EQ(lagging_position, lagging_content.size());
    close_payload_stream();
}

// The image's own payload (an entry stream of just the end marker here).
TEST(ImagePayloadTest, OpensOverTheImageArrayAfterItsMagic) {
    open_payload_stream();
    EXPECT_EQ(payload_stream.input, onefile_payload + 3);
    EXPECT_EQ(payload_stream.input_left, onefile_payload_size - 3);
    unsigned char end_marker[2] = {0xFF, 0xFF};
    read_payload_bytes(end_marker, 2);
    EXPECT_EQ(end_marker[0], 0);
    EXPECT_EQ(end_marker[1], 0);
    close_payload_stream();
}

} // namespace
