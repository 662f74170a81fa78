// The hand-over between the extraction's two threads. The decoding (main)
// thread puts each entry's path, size and content position in, as it meets
// the entry, and tells how far it has decoded; the writer thread takes the
// entries out in the same order and writes their content straight from the
// payload stream's ring (payload/payload_stream.h), telling how far it has
// written, so that the decoder overwrites no byte that the writer still
// needs. A side that waits is woken once a batch has come together for it
// (or at the end, or when the other side must wait itself): small entries
// cost no hand-over each.
//
// Ownership: the entries' ring bytes between the taken and the put position
// belong to the writer, the rest to the decoder; the positions, the view of
// the payload ring, the end flag and the waiting flags are guarded by the
// queue's lock. One queue per process.
#pragma once

#include "payload/payload_stream.h"

#include <cstddef>
#include <cstdint>

// The ring of queued entries: their paths and sizes only.
constexpr size_t entry_queue_capacity = 64 << 10;

// One entry as the queue carries it: the path's length in code units, the
// content's size and its position in the entry stream; the path follows.
struct QueuedEntry {
    uint32_t path_units;
    uint64_t size;
    uint64_t content_position;
};

// How often a waiting decoder calls its hook, in milliseconds.
constexpr unsigned decoder_hook_interval_ms = 10;

// Makes the queue empty and open, with nothing decoded or written; called
// before the writer starts. A decoder that waits calls `wait_hook` (when
// set), without the queue's lock, as it begins to wait and every few
// milliseconds while it waits, with true: it waits because the writer has
// a full ring or a full queue ahead.
void open_entry_queue(void (*wait_hook)(bool writer_busy));

// Decoder side. Queues an entry and its path, waiting for room as needed.
void put_entry(const QueuedEntry& entry, const wchar_t* path);
// Publishes how far the payload stream has decoded.
void note_decoded_bytes(const PayloadRingView& view);
// Returns once the writer needs no stream byte below `position`.
void wait_for_writer_past(uint64_t position);
// Marks the end of the stream: the writer takes what is left, then finds
// the end.
void close_entry_queue();

// The decoded bytes that the writer has still to write.
uint64_t entry_queue_writer_backlog();

// Writer side. Takes the next entry and its path (`path` must hold
// entry.path_units code units); false at the end of the stream. From then on
// the writer needs no stream byte before the entry's content.
bool take_entry(QueuedEntry* entry, wchar_t* path);
// The payload ring's view once bytes at `position` are decoded; at the end
// of the stream its decoded end may lie at or before `position`.
PayloadRingView wait_for_decoded_bytes(uint64_t position);
// The writer needs no stream byte below `position` any more.
void note_written_bytes(uint64_t position);

// The time each side spent waiting for the other, in performance counter
// ticks: the writer for entries and bytes, the decoder for room.
int64_t entry_queue_writer_idle_ticks();
int64_t entry_queue_decoder_wait_ticks();
