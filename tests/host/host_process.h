// Helpers for host tests: running programs with captured output, scratch
// directories and small file operations.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
    int exit_code = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `arguments` (the first is the program, looked up in PATH) in
// `directory` with the current environment changed by `environment`
// (NAME=VALUE each); standard input is /dev/null.
ProgramResult run_program(const std::vector<std::string>& arguments,
                          const std::string& directory = ".",
                          const std::vector<std::string>& environment = {});

// A fresh directory for one test, removed with its contents at the end.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    // Absolute, with symbolic links resolved.
    const std::string& path() const { return path_; }
    // `relative` below the directory.
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

// Runs `program` with `arguments` in `scratch`, its TMPDIR being the scratch
// directory's tmp/ and the environment changed further by `environment`.
ProgramResult run_in_scratch(const ScratchDirectory& scratch, const std::string& program,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment = {});

// Writes `content` to `path`, creating the directories above it.
void write_file(const std::string& path, const std::string& content);
void make_directories(const std::string& path);
void make_symlink(const std::string& target, const std::string& path);
std::string read_file(const std::string& path);
// Every path below `root`, relative to it, sorted; links are not followed.
std::vector<std::string> list_tree(const std::string& root);
