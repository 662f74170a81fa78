// Reading a payload array back entry by entry, for tools that look inside a
// launcher without running it (the launcher keeps its own reader). The frame
// is decompressed as the entries are read, so memory stays bounded whatever
// the payload's size. The decoder runs with default parameters, as the
// launcher's does, so both accept the same frames. No platform code.
//
// Use: construct over an input, call next_entry until it returns false, read
// each entry's content with read_content (or leave it: next_entry skips it),
// then look at fault(): PayloadFault::none means the whole array was read and
// found sound, including the frame's checksum and the array's tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class PayloadFault {
    none,
    no_magic,          // the array does not begin with "MRV"
    damaged_frame,     // the decoder refused the frame: a damaged byte, a wrong
                       // checksum, a window above 2^27 bytes, a dictionary
    truncated_frame,   // the array ends before its frame does
    truncated_entries, // the entry stream ends inside an entry or before the end marker
    name_too_long,     // a name of more than entry_name_max_units code units
    data_after_end,    // content after the end marker
    bad_tail,          // no zero fill and length marker holding its offset after the frame
};

// A short English description of `fault` for messages ("" for none).
const char* describe_payload_fault(PayloadFault fault);

class PayloadEntryReader {
  public:
    // Fills `buffer` with up to `capacity` bytes of the array, in order.
    // @return the count, 0 only at the array's end. May throw; the reader
    //         passes the exception on and stays destructible.
    using Input = std::function<size_t(unsigned char* buffer, size_t capacity)>;

    explicit PayloadEntryReader(Input input);
    ~PayloadEntryReader();
    PayloadEntryReader(const PayloadEntryReader&) = delete;
    PayloadEntryReader& operator=(const PayloadEntryReader&) = delete;

    // Moves to the next entry, skipping what is left of the current one.
    // @return true with the entry's name (not checked here) and its size as
    //         stored; false at the end marker, once the rest of the array has
    //         been checked, or at the first fault.
    bool next_entry(std::u16string& name, uint64_t& size);

    // Copies up to `capacity` bytes of the current entry's content.
    // @return the count; 0 when the content is done or at a fault.
    size_t read_content(void* destination, size_t capacity);

    PayloadFault fault() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};
