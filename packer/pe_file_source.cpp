#include "packer/pe_file_source.h"

#include "packer/pack_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileSource::FileSource(const std::string& path, const std::string& what)
    : description_(what + shown_path(path)) {
    descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0)
        throw PackError(with_system_error("cannot read " + description_, errno));
    struct stat info {};
    if (fstat(descriptor_, &info) != 0) {
        int error = errno;
        close(descriptor_);
        throw PackError(with_system_error("cannot read " + description_, error));
    }
    if (!S_ISREG(info.st_mode)) {
        close(descriptor_);
        throw PackError(description_ + " is not a regular file");
    }
    size_ = static_cast<uint64_t>(info.st_size);
}

FileSource::~FileSource() {
    close(descriptor_);
}

bool FileSource::read(uint64_t offset, void* destination, size_t count) const {
    if (offset > size_ || count > size_ - offset)
        return false;
    unsigned char* target = static_cast<unsigned char*>(destination);
    while (count > 0) {
        ssize_t got = pread(descriptor_, target, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw PackError(with_system_error("cannot read " + description_, errno));
        if (got == 0)
            throw PackError(description_ + " changed while it was being read");
        target += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}
