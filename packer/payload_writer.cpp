#include "packer/payload_writer.h"

#include "format/entry_stream.h"
#include "format/payload_format.h"
#include "packer/host_files.h"
#include "packer/pack_error.h"
#include "packer/platform.h"
// For ZSTD_getFrameProgression, which the progress display reads, and
// ZSTD_getCParams and ZSTD_adjustCParams.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// Workers compress the entry stream in jobs, each job starting from the
// last part of the one before (its overlap) as history. The frame depends on
// the job size and the overlap, never on the count of workers, so both follow
// from the stream's size and the level's own window alone: about
// `jobs_per_stream` jobs, but none smaller than that window nor larger than
// four windows (the library's own choice), with half a window of overlap
// (the library raises a job to at least its overlap). On the typical payload
// (120 MiB at level 19, a window of 2^23) that is 16 jobs of 8 MiB: against
// one job, 0.2% more bytes for 15% more CPU time; a whole window of overlap
// saves 0.05% of that for 30% more CPU time, while 4 MiB jobs with a quarter
// of a window cost 0.4%. With --long the level's window still sets the jobs:
// long-distance matches are found across jobs over the whole long window
// (the library reckons the overlap from its own job size then).
constexpr uint64_t jobs_per_stream = 32;
// The overlap, as the library counts it: 9 for a whole window, each step
// below halves it.
constexpr int job_overlap_log = 8;

// The window (log 2) of `level`'s parameters for `content_size` bytes.
unsigned level_window_log(int level, uint64_t content_size) {
    return ZSTD_getCParams(level, content_size, 0).windowLog;
}

uint64_t job_size(uint64_t content_size, unsigned level_log) {
    uint64_t smallest = uint64_t{1} << std::max(level_log, 20u);
    uint64_t largest = smallest * 4;
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_jobSize);
    if (!ZSTD_isError(bounds.error))
        largest = std::min<uint64_t>(largest, static_cast<uint64_t>(bounds.upperBound));
    uint64_t wanted = (content_size + jobs_per_stream - 1) / jobs_per_stream;
    return std::clamp(wanted, std::min(smallest, largest), largest);
}

// Entry header bytes: the name's code units, its terminator, the size.
uint64_t header_size(const PackEntry& entry) {
    return 2 * (entry.name.size() + 1) + 8;
}

// The compressor and the file it writes to; counts what reaches the file and
// reports `done` to `progress` after every call of the compressor.
class FrameWriter {
  public:
    FrameWriter(std::FILE* file, const std::string& path, const CompressionSettings& settings,
                uint64_t content_size, PayloadProgress& done,
                const PayloadProgressFunction& progress)
        : file_(file), path_(path), context_(ZSTD_createCCtx(), ZSTD_freeCCtx),
          output_(ZSTD_CStreamOutSize()), done_(done), progress_(progress) {
        if (!context_)
            throw PackError("cannot create a Zstandard compression context");
        // The encoder takes the level's parameters for the pledged content
        // size (which shrinks the window for small payloads; the frame does
        // not record the size). The frame carries the content checksum,
        // which the decoder checks as it completes the frame: the launcher
        // reads up to the end marker, the frame's last bytes, so a damaged
        // payload fails to decode before any child runs.
        unsigned window_log = frame_window_log(settings, content_size);
        set(ZSTD_c_compressionLevel, settings.level);
        if (settings.long_window_log != 0)
            set(ZSTD_c_enableLongDistanceMatching, 1);
        set(ZSTD_c_windowLog, static_cast<int>(window_log));
        set(ZSTD_c_contentSizeFlag, 0);
        set(ZSTD_c_checksumFlag, 1);
        set(ZSTD_c_nbWorkers, settings.threads);
        if (settings.threads > 0) {
            set(ZSTD_c_jobSize, static_cast<int>(job_size(
                                    content_size, level_window_log(settings.level, content_size))));
            set(ZSTD_c_overlapLog, job_overlap_log);
        }
        check(ZSTD_CCtx_setPledgedSrcSize(context_.get(), content_size));
    }

    void write(const void* data, size_t size) { compress(data, size, ZSTD_e_continue); }
    void finish() { compress(nullptr, 0, ZSTD_e_end); }
    uint64_t written() const { return written_; }

  private:
    void set(ZSTD_cParameter parameter, int value) {
        check(ZSTD_CCtx_setParameter(context_.get(), parameter, value));
    }
    static void check(size_t result) {
        if (ZSTD_isError(result))
            throw PackError(std::string("compression failed: ") + ZSTD_getErrorName(result));
    }

    void compress(const void* data, size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input = {data, size, 0};
        for (;;) {
            ZSTD_outBuffer output = {output_.data(), output_.size(), 0};
            size_t remaining = ZSTD_compressStream2(context_.get(), &output, &input, mode);
            check(remaining);
            if (std::fwrite(output_.data(), 1, output.pos, file_) != output.pos)
                throw PackError(with_system_error("cannot write " + shown_path(path_), errno));
            written_ += output.pos;
            if (progress_) {
                // With workers, what was compressed lags behind what was given.
                ZSTD_frameProgression progression = ZSTD_getFrameProgression(context_.get());
                done_.stream_compressed = progression.consumed;
                done_.output_done = progression.produced;
                progress_(done_);
            }
            bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
            if (done)
                return;
        }
    }

    std::FILE* file_;
    const std::string& path_;
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context_;
    std::vector<char> output_;
    uint64_t written_ = 0;
    PayloadProgress& done_;
    const PayloadProgressFunction& progress_;
};

// Streams the bytes of `entry` into the frame, exactly the listed size.
void write_content(const PackEntry& entry, FrameWriter& frame, std::vector<char>& buffer) {
    if (entry.content != nullptr) {
        if (entry.content->size() != entry.size)
            throw PackError(shown_path(entry.source_path) + " changed while it was being packed");
        frame.write(entry.content->data(), entry.content->size());
        return;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        open_file(host_path(entry.source_path), "rb"), std::fclose);
    if (!file)
        throw PackError(with_system_error("cannot read " + shown_path(entry.source_path), errno));
    uint64_t remaining = entry.size;
    for (;;) {
        // One byte more than expected shows a file that has grown.
        size_t wanted =
            remaining < buffer.size() ? static_cast<size_t>(remaining) + 1 : buffer.size();
        size_t got = std::fread(buffer.data(), 1, wanted, file.get());
        if (got < wanted && std::ferror(file.get()))
            throw PackError(
                with_system_error("cannot read " + shown_path(entry.source_path), errno));
        if (static_cast<uint64_t>(got) > remaining || (got == 0 && remaining != 0))
            throw PackError(shown_path(entry.source_path) + " changed while it was being packed");
        if (got == 0)
            return;
        frame.write(buffer.data(), static_cast<size_t>(got));
        remaining -= static_cast<uint64_t>(got);
    }
}

} // namespace

unsigned frame_window_log(const CompressionSettings& settings, uint64_t content_size) {
    ZSTD_compressionParameters parameters = ZSTD_getCParams(settings.level, content_size, 0);
    if (settings.long_window_log != 0) {
        // Shrunk, as the encoder does, to what a stream of this size can use.
        parameters.windowLog = static_cast<unsigned>(settings.long_window_log);
        parameters = ZSTD_adjustCParams(parameters, content_size, 0);
    }
    // Levels 20 to 22 reach 2^27 for large payloads, none goes above; the
    // cap keeps it so for any future table.
    return std::min(parameters.windowLog, payload_max_window_log);
}

uint64_t write_payload_file(const std::vector<PackEntry>& entries, const std::string& path,
                            const CompressionSettings& settings,
                            const PayloadProgressFunction& progress) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_file(host_path(path), "wb"),
                                                         std::fclose);
    if (!file)
        throw PackError(with_system_error("cannot write " + shown_path(path), errno));

    uint64_t content_size = 2; // the end marker
    for (const PackEntry& entry : entries)
        content_size += header_size(entry) + entry.size;
    PayloadProgress done;
    done.entries_total = entries.size();
    done.stream_total = content_size;

    std::string header(reinterpret_cast<const char*>(payload_magic), payload_magic_size);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size())
        throw PackError(with_system_error("cannot write " + shown_path(path), errno));

    FrameWriter frame(file.get(), path, settings, content_size, done, progress);
    std::vector<char> buffer(ZSTD_CStreamInSize());
    for (const PackEntry& entry : entries) {
        header.clear();
        append_entry_header(header, entry.name, entry.size);
        frame.write(header.data(), header.size());
        write_content(entry, frame, buffer);
        ++done.entries_done;
    }
    header.clear();
    append_end_marker(header);
    frame.write(header.data(), header.size());
    frame.finish();

    std::string tail = payload_array_tail(frame.written());
    if (std::fwrite(tail.data(), 1, tail.size(), file.get()) != tail.size())
        throw PackError(with_system_error("cannot write " + shown_path(path), errno));
    if (std::fclose(file.release()) != 0)
        throw PackError(with_system_error("cannot write " + shown_path(path), errno));
    return payload_magic_size + frame.written() + tail.size();
}
