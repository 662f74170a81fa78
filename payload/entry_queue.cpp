#include "payload/entry_queue.h"

#include "base/error_reporting.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A side that waits is woken once this much is there for it, or at the end:
// small entries cost no hand-over each.
constexpr size_t batch_size = 128 << 10;
static_assert(batch_size <= entry_queue_capacity);

SRWLOCK queue_lock = SRWLOCK_INIT;
CONDITION_VARIABLE bytes_ready = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE room_ready = CONDITION_VARIABLE_INIT;

// Allocated once, kept to the end of the process.
unsigned char* ring;
// Total bytes put and taken since the queue was opened; the ring index is
// the count modulo the capacity. Guarded by queue_lock, as is what follows.
uint64_t put_count, taken_count;
bool stream_ended;
bool writer_waiting, decoder_waiting;
int64_t writer_idle, decoder_wait;

int64_t counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

size_t filled() {
    return static_cast<size_t>(put_count - taken_count);
}

} // namespace

void open_entry_queue() {
    if (ring == nullptr)
        ring = static_cast<unsigned char*>(malloc(entry_queue_capacity));
    if (ring == nullptr)
        fatal_memory_error();
    put_count = taken_count = 0;
    stream_ended = writer_waiting = decoder_waiting = false;
    writer_idle = decoder_wait = 0;
}

unsigned char* reserve_entry_bytes(size_t* room) {
    AcquireSRWLockExclusive(&queue_lock);
    if (filled() == entry_queue_capacity) {
        int64_t started = counter_now();
        decoder_waiting = true;
        while (entry_queue_capacity - filled() < batch_size)
            SleepConditionVariableSRW(&room_ready, &queue_lock, INFINITE, 0);
        decoder_waiting = false;
        decoder_wait += counter_now() - started;
    }
    size_t at = static_cast<size_t>(put_count % entry_queue_capacity);
    *room = std::min(entry_queue_capacity - filled(), entry_queue_capacity - at);
    ReleaseSRWLockExclusive(&queue_lock);
    return ring + at;
}

void put_entry_bytes(size_t count) {
    if (count == 0)
        return;
    AcquireSRWLockExclusive(&queue_lock);
    put_count += count;
    bool wake = writer_waiting && filled() >= batch_size;
    ReleaseSRWLockExclusive(&queue_lock);
    if (wake)
        WakeConditionVariable(&bytes_ready);
}

void put_entry_copy(const void* bytes, size_t count) {
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        size_t room = 0;
        unsigned char* to = reserve_entry_bytes(&room);
        size_t piece = std::min(room, count);
        memcpy(to, from, piece);
        put_entry_bytes(piece);
        from += piece;
        count -= piece;
    }
}

void close_entry_queue() {
    AcquireSRWLockExclusive(&queue_lock);
    stream_ended = true;
    ReleaseSRWLockExclusive(&queue_lock);
    WakeConditionVariable(&bytes_ready);
}

const unsigned char* peek_entry_bytes(size_t* count) {
    AcquireSRWLockExclusive(&queue_lock);
    if (filled() == 0 && !stream_ended) {
        int64_t started = counter_now();
        writer_waiting = true;
        while (filled() < batch_size && !stream_ended)
            SleepConditionVariableSRW(&bytes_ready, &queue_lock, INFINITE, 0);
        writer_waiting = false;
        writer_idle += counter_now() - started;
    }
    size_t at = static_cast<size_t>(taken_count % entry_queue_capacity);
    *count = std::min(filled(), entry_queue_capacity - at);
    ReleaseSRWLockExclusive(&queue_lock);
    return *count == 0 ? nullptr : ring + at;
}

void take_entry_bytes(size_t count) {
    if (count == 0)
        return;
    AcquireSRWLockExclusive(&queue_lock);
    taken_count += count;
    bool wake = decoder_waiting && entry_queue_capacity - filled() >= batch_size;
    ReleaseSRWLockExclusive(&queue_lock);
    if (wake)
        WakeConditionVariable(&room_ready);
}

bool take_entry_copy(void* bytes, size_t count) {
    unsigned char* to = static_cast<unsigned char*>(bytes);
    while (count > 0) {
        size_t available = 0;
        const unsigned char* from = peek_entry_bytes(&available);
        if (from == nullptr)
            return false;
        size_t piece = std::min(available, count);
        memcpy(to, from, piece);
        take_entry_bytes(piece);
        to += piece;
        count -= piece;
    }
    return true;
}

int64_t entry_queue_writer_idle_ticks() {
    return writer_idle;
}

int64_t entry_queue_decoder_wait_ticks() {
    return decoder_wait;
}
