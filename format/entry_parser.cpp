#include "format/entry_parser.h"

#include "format/little_endian.h"
#include "format/payload_format.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

const char* describe_payload_fault(PayloadFault fault) {
    switch (fault) {
    case PayloadFault::none:
        return "";
    case PayloadFault::no_magic:
        return "the payload does not begin with its magic";
    case PayloadFault::damaged_frame:
        return "the compressed data is damaged";
    case PayloadFault::truncated_frame:
        return "the compressed data ends too early";
    case PayloadFault::truncated_entries:
        return "the entries end too early";
    case PayloadFault::name_too_long:
        return "an entry name is longer than 1023 code units";
    case PayloadFault::data_after_end:
        return "data follows the end of the entries";
    case PayloadFault::bad_tail:
        return "the fill or length marker after the compressed data is wrong";
    }
    return "unknown fault";
}

struct PayloadEntryReader::State {
    Input input;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context{nullptr, ZSTD_freeDCtx};
    std::vector<unsigned char> input_buffer;
    std::vector<unsigned char> output_buffer;
    ZSTD_inBuffer in{nullptr, 0, 0};
    // Between calls: size is what the last decoder call produced, pos what
    // of it has been handed out.
    ZSTD_outBuffer out{nullptr, 0, 0};
    bool started = false;
    bool input_ended = false;
    bool frame_done = false;
    bool output_full = false;  // the last decoder call filled `out`: it may hold more
    bool finished = false;     // end marker read, or a fault
    uint64_t array_offset = 0; // bytes of the array consumed so far
    uint64_t content_left = 0; // of the current entry
    PayloadFault fault = PayloadFault::none;

    bool fail(PayloadFault what) {
        if (fault == PayloadFault::none)
            fault = what;
        finished = true;
        return false;
    }

    // Makes the input buffer hold unconsumed bytes. @return false at the end.
    bool fill_input() {
        if (in.pos < in.size)
            return true;
        if (input_ended)
            return false;
        size_t got = input(input_buffer.data(), input_buffer.size());
        in = {input_buffer.data(), got, 0};
        input_ended = got == 0;
        return got > 0;
    }

    // Raw array bytes, outside the frame (the magic and the tail).
    // @return how many of `count` bytes there were.
    size_t take_raw(unsigned char* destination, size_t count) {
        size_t taken = 0;
        while (taken < count && fill_input()) {
            size_t piece = std::min(count - taken, in.size - in.pos);
            std::memcpy(destination + taken, static_cast<const unsigned char*>(in.src) + in.pos,
                        piece);
            in.pos += piece;
            taken += piece;
        }
        array_offset += taken;
        return taken;
    }

    // Makes `out` hold unread content. @return false at the end of the
    // frame's content or at a fault.
    bool produce() {
        while (out.pos == out.size) {
            if (frame_done || fault != PayloadFault::none)
                return false;
            if (in.pos == in.size && !output_full && !fill_input())
                return fail(PayloadFault::truncated_frame);
            size_t before = in.pos;
            out = {output_buffer.data(), output_buffer.size(), 0};
            size_t result = ZSTD_decompressStream(context.get(), &out, &in);
            array_offset += in.pos - before;
            if (ZSTD_isError(result)) {
                out.size = out.pos = 0;
                return fail(PayloadFault::damaged_frame);
            }
            output_full = out.pos == out.size;
            out.size = out.pos;
            out.pos = 0;
            frame_done = result == 0;
        }
        return true;
    }

    size_t pull_some(unsigned char* destination, size_t count) {
        if (!produce())
            return 0;
        size_t piece = std::min(count, out.size - out.pos);
        if (destination != nullptr)
            std::memcpy(destination, static_cast<const unsigned char*>(out.dst) + out.pos, piece);
        out.pos += piece;
        return piece;
    }

    // Exactly `count` bytes of the entry stream, or a fault.
    bool pull(unsigned char* destination, size_t count) {
        while (count > 0) {
            size_t got = pull_some(destination, count);
            if (got == 0)
                return fail(PayloadFault::truncated_entries);
            destination += got;
            count -= got;
        }
        return true;
    }

    bool start() {
        started = true;
        context.reset(ZSTD_createDCtx());
        if (!context)
            throw std::bad_alloc();
        input_buffer.resize(ZSTD_DStreamInSize());
        output_buffer.resize(ZSTD_DStreamOutSize());
        unsigned char magic[payload_magic_size];
        if (take_raw(magic, sizeof magic) != sizeof magic ||
            std::memcmp(magic, payload_magic, sizeof magic) != 0)
            return fail(PayloadFault::no_magic);
        return true;
    }

    // After the end marker: nothing more in the frame, the frame complete,
    // then the zero fill and the length marker holding its own offset.
    void finish() {
        finished = true;
        if (produce()) {
            fail(PayloadFault::data_after_end);
            return;
        }
        if (fault != PayloadFault::none)
            return;
        uint64_t frame_end = array_offset;
        // The fill has at most 8 bytes, and the marker 8: more is no tail.
        unsigned char tail[2 * payload_length_marker_size + 1];
        size_t length = take_raw(tail, sizeof tail);
        if (length < payload_length_marker_size || length == sizeof tail ||
            (frame_end + length) % payload_alignment != 0) {
            fail(PayloadFault::bad_tail);
            return;
        }
        size_t fill = length - payload_length_marker_size;
        uint64_t marker = load_le(tail + fill, payload_length_marker_size);
        bool zero_fill = std::all_of(tail, tail + fill, [](unsigned char b) { return b == 0; });
        if (!zero_fill || marker != frame_end + fill)
            fail(PayloadFault::bad_tail);
    }
};

PayloadEntryReader::PayloadEntryReader(Input input) : state_(new State) {
    state_->input = std::move(input);
}

PayloadEntryReader::~PayloadEntryReader() = default;

bool PayloadEntryReader::next_entry(std::u16string& name, uint64_t& size) {
    State& s = *state_;
    if (s.finished || (!s.started && !s.start()))
        return false;
    while (s.content_left > 0) {
        size_t skipped = s.pull_some(nullptr, static_cast<size_t>(std::min<uint64_t>(
                                                  s.content_left, s.output_buffer.size())));
        if (skipped == 0)
            return s.fail(PayloadFault::truncated_entries);
        s.content_left -= skipped;
    }
    name.clear();
    for (;;) {
        unsigned char unit[2];
        if (!s.pull(unit, sizeof unit))
            return false;
        char16_t code_unit = static_cast<char16_t>(load_le16(unit));
        if (code_unit == 0)
            break;
        if (name.size() == entry_name_max_units)
            return s.fail(PayloadFault::name_too_long);
        name.push_back(code_unit);
    }
    if (name.empty()) {
        s.finish();
        return false;
    }
    unsigned char raw[8];
    if (!s.pull(raw, sizeof raw))
        return false;
    size = load_le64(raw);
    s.content_left = size;
    return true;
}

size_t PayloadEntryReader::read_content(void* destination, size_t capacity) {
    State& s = *state_;
    if (s.finished || s.content_left == 0 || capacity == 0)
        return 0;
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, s.content_left));
    size_t got = s.pull_some(static_cast<unsigned char*>(destination), wanted);
    if (got == 0) {
        s.fail(PayloadFault::truncated_entries);
        return 0;
    }
    s.content_left -= got;
    return got;
}

PayloadFault PayloadEntryReader::fault() const {
    return state_->fault;
}
