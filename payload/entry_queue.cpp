#include "payload/entry_queue.h"

#include "base/run_state.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// A writer that waits is woken once this much more is decoded than it has
// written, or at the end.
constexpr uint64_t batch_size = 128 << 10;
// A decoder that waits for room in the entries' ring is woken once this much
// is free: more than the largest entry takes.
constexpr size_t room_batch = 16 << 10;
static_assert(room_batch >= sizeof(QueuedEntry) + entry_path_capacity * sizeof(wchar_t));
static_assert(room_batch <= entry_queue_capacity);

SRWLOCK queue_lock = SRWLOCK_INIT;
CONDITION_VARIABLE writer_wake = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE decoder_wake = CONDITION_VARIABLE_INIT;

unsigned char ring[entry_queue_capacity];
// Guarded by queue_lock, as is what follows. Total bytes put and taken since
// the queue was opened; the ring index is the count modulo the capacity.
uint64_t put_count, taken_count;
bool stream_ended;
// The payload ring as the decoder last published it.
PayloadRingView decoded_view;
// The stream position below which the writer needs nothing.
uint64_t writer_position;
// A waiting writer, and the position that it waits at (its own position
// when it waits for an entry).
bool writer_waiting;
uint64_t writer_wait_position;
// A waiting decoder: for room in the entries' ring, or for the writer to
// pass decoder_wait_position.
bool decoder_waits_for_room, decoder_waits_for_writer;
uint64_t decoder_wait_position;
int64_t writer_idle, decoder_wait;

int64_t counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Equal counts mean empty and a difference of entry_queue_capacity means full, so no byte of the
// ring has to stay unused.
size_t filled() {
    return static_cast<size_t>(put_count - taken_count);
}

bool writer_batch_ready() {
    return writer_waiting && decoded_view.decoded >= writer_wait_position + batch_size;
}

void copy_in(const void* bytes, size_t count) {
    size_t at = static_cast<size_t>(put_count % entry_queue_capacity);
    size_t first = std::min(count, entry_queue_capacity - at);
    memcpy(ring + at, bytes, first);
    memcpy(ring, static_cast<const unsigned char*>(bytes) + first, count - first);
    put_count += count;
}

void copy_out(void* bytes, size_t count) {
    size_t at = static_cast<size_t>(taken_count % entry_queue_capacity);
    size_t first = std::min(count, entry_queue_capacity - at);
    memcpy(bytes, ring + at, first);
    memcpy(static_cast<unsigned char*>(bytes) + first, ring, count - first);
    taken_count += count;
}

// On the decoding thread, under the lock: the decoder is about to wait, so
// a waiting writer takes what there is first, batch or not.
void wake_writer_before_waiting() {
    if (writer_waiting)
        WakeConditionVariable(&writer_wake);
}

void (*decoder_wait_hook)(bool writer_busy);

// On the decoding thread, under the lock: waits while `waiting` holds,
// calling the hook, outside the lock, first and then every interval.
template <typename Condition> void decoder_wait_while(Condition waiting) {
    if (decoder_wait_hook == nullptr) {
        while (waiting())
            SleepConditionVariableSRW(&decoder_wake, &queue_lock, INFINITE, 0);
        return;
    }
    while (waiting()) {
        ReleaseSRWLockExclusive(&queue_lock);
        decoder_wait_hook(true);
        AcquireSRWLockExclusive(&queue_lock);
        if (waiting())
            SleepConditionVariableSRW(&decoder_wake, &queue_lock, decoder_hook_interval_ms, 0);
    }
}

} // namespace

void open_entry_queue(void (*wait_hook)(bool writer_busy)) {
    decoder_wait_hook = wait_hook;
    put_count = taken_count = 0;
    stream_ended = writer_waiting = false;
    decoder_waits_for_room = decoder_waits_for_writer = false;
    decoded_view = payload_ring_view();
    writer_position = 0;
    writer_idle = decoder_wait = 0;
}

void put_entry(const QueuedEntry& entry, const wchar_t* path) {
    size_t path_bytes = entry.path_units * sizeof(wchar_t);
    size_t count = sizeof entry + path_bytes;
    AcquireSRWLockExclusive(&queue_lock);
    if (entry_queue_capacity - filled() < count) {
        int64_t started = counter_now();
        decoder_waits_for_room = true;
        wake_writer_before_waiting();
        decoder_wait_while([count] { return entry_queue_capacity - filled() < count; });
        decoder_waits_for_room = false;
        decoder_wait += counter_now() - started;
    }
    copy_in(&entry, sizeof entry);
    copy_in(path, path_bytes);
    bool wake = writer_batch_ready();
    ReleaseSRWLockExclusive(&queue_lock);
    if (wake)
        WakeConditionVariable(&writer_wake);
}

void note_decoded_bytes(const PayloadRingView& view) {
    AcquireSRWLockExclusive(&queue_lock);
    decoded_view = view;
    bool wake = writer_batch_ready();
    ReleaseSRWLockExclusive(&queue_lock);
    if (wake)
        WakeConditionVariable(&writer_wake);
}

void wait_for_writer_past(uint64_t position) {
    AcquireSRWLockExclusive(&queue_lock);
    if (writer_position < position) {
        int64_t started = counter_now();
        decoder_waits_for_writer = true;
        decoder_wait_position = position;
        wake_writer_before_waiting();
        decoder_wait_while([position] { return writer_position < position; });
        decoder_waits_for_writer = false;
        decoder_wait += counter_now() - started;
    }
    ReleaseSRWLockExclusive(&queue_lock);
}

uint64_t entry_queue_writer_backlog() {
    AcquireSRWLockExclusive(&queue_lock);
    uint64_t backlog =
        decoded_view.decoded > writer_position ? decoded_view.decoded - writer_position : 0;
    ReleaseSRWLockExclusive(&queue_lock);
    return backlog;
}

void close_entry_queue() {
    AcquireSRWLockExclusive(&queue_lock);
    stream_ended = true;
    ReleaseSRWLockExclusive(&queue_lock);
    WakeConditionVariable(&writer_wake);
}

namespace {

// Under the lock: whether the writer's progress lets a waiting decoder go on.
bool decoder_may_go_on() {
    return (decoder_waits_for_room && entry_queue_capacity - filled() >= room_batch) ||
           (decoder_waits_for_writer && writer_position >= decoder_wait_position);
}

// Under the lock: waits on the writer's side while `waiting` holds, counting
// the time.
template <typename Condition> void writer_wait_while(uint64_t position, Condition waiting) {
    if (!waiting())
        return;
    int64_t started = counter_now();
    writer_waiting = true;
    writer_wait_position = position;
    while (waiting())
        SleepConditionVariableSRW(&writer_wake, &queue_lock, INFINITE, 0);
    writer_waiting = false;
    writer_idle += counter_now() - started;
}

} // namespace

bool take_entry(QueuedEntry* entry, wchar_t* path) {
    AcquireSRWLockExclusive(&queue_lock);
    writer_wait_while(writer_position, [] { return filled() == 0 && !stream_ended; });
    if (filled() == 0) {
        ReleaseSRWLockExclusive(&queue_lock);
        return false;
    }
    // The decoder puts an entry whole, under the lock.
    copy_out(entry, sizeof *entry);
    copy_out(path, entry->path_units * sizeof(wchar_t));
    writer_position = entry->content_position;
    bool wake = decoder_may_go_on();
    ReleaseSRWLockExclusive(&queue_lock);
    if (wake)
        WakeConditionVariable(&decoder_wake);
    return true;
}

PayloadRingView wait_for_decoded_bytes(uint64_t position) {
    AcquireSRWLockExclusive(&queue_lock);
    writer_wait_while(position,
                      [position] { return decoded_view.decoded <= position && !stream_ended; });
    PayloadRingView view = decoded_view;
    ReleaseSRWLockExclusive(&queue_lock);
    return view;
}

void note_written_bytes(uint64_t position) {
    AcquireSRWLockExclusive(&queue_lock);
    writer_position = position;
    bool wake = decoder_may_go_on();
    ReleaseSRWLockExclusive(&queue_lock);
    if (wake)
        WakeConditionVariable(&decoder_wake);
}

// A wait still under way is not counted; its ticks are added when it ends.
int64_t entry_queue_writer_idle_ticks() {
    return writer_idle;
}

int64_t entry_queue_decoder_wait_ticks() {
    return decoder_wait;
}
