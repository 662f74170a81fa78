// A ByteSource over a file, read piece by piece so that a large launcher or
// module is never held whole.
#pragma once

#include "format/pe_image.h"

#include <cstdio>
#include <string>

class FileSource : public ByteSource {
  public:
    // Opens `path` for reading; `what` names it in messages ("the module ").
    // @throws PackError "cannot read <what>'<path>': <reason>" when it cannot
    //         be opened or is not a regular file.
    FileSource(const std::string& path, const std::string& what);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }
    // @throws PackError when the file cannot be read.
    bool read(uint64_t offset, void* destination, size_t count) const override;

  private:
    std::string description_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};
