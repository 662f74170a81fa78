// The bounded queue between the extraction's two threads: the decoding
// (main) thread puts the entry stream's bytes in, as it decodes them, and
// the writer thread takes them out in the same order. One ring of bytes, so
// that small entries travel together: a side that waits is woken once a
// batch has come together (or at the stream's end), not for every entry.
//
// Ownership: the ring's bytes between the taken and the put position belong
// to the writer, the rest to the decoder; the positions, the end flag and the
// waiting flags are guarded by the queue's lock. One queue per process.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t entry_queue_capacity = 1 << 20;

// Makes the queue empty and open; called before the writer starts.
void open_entry_queue();

// Decoder side. The room at the put position, contiguous, at least one
// byte: waits while the ring is full. Fill `*room` bytes at most, then put
// them with put_entry_bytes.
unsigned char* reserve_entry_bytes(size_t* room);
// Hands the first `count` bytes of the last reservation to the writer.
void put_entry_bytes(size_t count);
// Copies `count` bytes in, waiting for room as needed.
void put_entry_copy(const void* bytes, size_t count);
// Marks the end of the stream: the writer takes what is left, then finds
// the end.
void close_entry_queue();

// Writer side. The bytes at the taken position, contiguous, at least one:
// waits for them. nullptr with `*count` 0 at the end of the stream.
const unsigned char* peek_entry_bytes(size_t* count);
// Releases the first `count` bytes of the last peek to the decoder.
void take_entry_bytes(size_t count);
// Copies exactly `count` bytes out; false when the stream ends first.
bool take_entry_copy(void* bytes, size_t count);

// The time each side spent waiting for the other, in performance counter
// ticks: the writer for bytes, the decoder for room.
int64_t entry_queue_writer_idle_ticks();
int64_t entry_queue_decoder_wait_ticks();
