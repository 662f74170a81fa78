// Files that exist only while a pack runs; their owners remove them when a
// pack fails, so that a failed pack leaves nothing behind.
#pragma once

#include <string>

// A fresh directory only this process uses (make_private_directory),
// removed with its contents on destruction.
class PrivateDirectory {
  public:
    PrivateDirectory();
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The output file while it is being made: a new, unique name in the
// directory of `output_path`, so that the final rename cannot cross file
// systems. Removed on destruction unless commit() has renamed it.
class PendingOutput {
  public:
    // @throws PackError when no file can be created beside `output_path`.
    explicit PendingOutput(const std::string& output_path);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    const std::string& path() const { return path_; }
    // Gives the file the usual executable permissions and renames it to the
    // output path. @throws PackError when the rename fails.
    void commit();

  private:
    std::string output_path_;
    std::string path_;
    bool committed_ = false;
};
