/*
 * Opens one file, fixes its size at construction and serves byte ranges from it through a single
 * stdio handle, telling a range outside that size (false) from one that the file fails to deliver
 * (an exception).
 */
#include "packer/pe_file_source.h"

#include "packer/host_files.h"
#include "packer/pack_error.h"
#include "packer/platform.h"

#include <cerrno>

FileSource::FileSource(const std::string& path, const std::string& what)
    : description_(what + shown_path(path)) {
    std::filesystem::path host = host_path(path);
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(host, error);
    if (error)
        throw PackError(with_error_text("cannot read " + description_, error));
    if (!std::filesystem::is_regular_file(status))
        throw PackError(description_ + " is not a regular file");
    file_ = open_file(host, "rb");
    if (file_ == nullptr)
        throw PackError(with_system_error("cannot read " + description_, errno));
    size_ = std::filesystem::file_size(host, error);
    if (error) {
        // The destructor does not run for an object whose constructor throws, so the handle has to
        // be closed here.
        std::fclose(file_);
        throw PackError(with_error_text("cannot read " + description_, error));
    }
}

FileSource::~FileSource() {
    std::fclose(file_);
}

bool FileSource::read(uint64_t offset, void* destination, size_t count) const {
    // Subtracting after the first test cannot wrap, where offset + count could: with a size of
    // 100, offset 90 takes a count of 10 but not 11.
    if (offset > size_ || count > size_ - offset)
        return false;
    if (count == 0)
        return true;
    if (!seek_file(file_, offset))
        throw PackError(with_system_error("cannot read " + description_, errno));
    size_t got = std::fread(destination, 1, count, file_);
    if (got == count)
        return true;
    if (std::ferror(file_))
        throw PackError(with_system_error("cannot read " + description_, errno));
    // A short read without a stream error means that the file now ends before the size recorded at
    // opening.
    throw PackError(description_ + " changed while it was being read");
}
