// What the packer does differently on POSIX systems and on Windows; one
// implementation each, packer/platform_posix.cpp and packer/platform_windows.cpp.
// Paths cross this interface as std::filesystem::path (made from UTF-8 with
// host_path, packer/host_files.h); every other text is UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The program's arguments as UTF-8, argument 0 included. On Windows they are
// taken from the wide command line, so that any file name gets through.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes the standard streams carry the packer's UTF-8 bytes unchanged: on
// Windows no "\n" to "\r\n" translation, and a console shows UTF-8 while the
// packer runs.
void prepare_standard_streams();

// Whether standard error is a terminal (on Windows, a console), where a
// progress line may be drawn.
bool standard_error_is_terminal();

// fopen with a path of any characters; errno tells why it failed.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Moves `file` to the 64-bit `offset`; false on failure (errno set).
bool seek_file(std::FILE* file, uint64_t offset);

// Creates a new file for writing in binary mode, failing when anything (a
// file, a directory, a link, dangling or not) already has the name.
// @return nullptr with errno EEXIST when the name is taken, another errno for
//         other failures.
std::FILE* create_new_file(const std::filesystem::path& path);

// Makes a fresh directory that only this user can use, below the system's
// place for temporary files ($TMPDIR or /tmp; on Windows the user's
// temporary folder).
// @return its path. @throws PackError when none can be made.
std::filesystem::path make_private_directory();

// Gives a finished output file the permissions of a new program (POSIX: the
// umask applied to 0777; nothing to do on Windows).
void make_executable(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file that `to` names.
// @throws PackError "cannot create '<to>': <reason>".
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Fills `buffer` with up to `capacity` bytes of a file's content; 0 at the end.
using ContentSource = std::function<size_t(char* buffer, size_t capacity)>;

// The directory that --extract writes below. Every directory below it is
// entered one component at a time without following a link (on Windows,
// any reparse point: symbolic links, junctions, mount points), so that no
// file is ever written outside it; files are always new.
class ExtractionDirectory {
  public:
    // Opens `directory` (UTF-8, as the user gave it), creating it when it is
    // missing; the directory itself may be reached through a link.
    // @throws PackError "cannot create ..." or "cannot extract to ...".
    explicit ExtractionDirectory(const std::string& directory);
    ~ExtractionDirectory();
    ExtractionDirectory(const ExtractionDirectory&) = delete;
    ExtractionDirectory& operator=(const ExtractionDirectory&) = delete;

    // Creates the file `components` below the directory (the last component
    // names the file; the others are directories, created when missing) and
    // writes what `content` gives into it. The components are entry name
    // components that check_entry_name accepts.
    // @throws PackError "cannot extract to '<path>': it exists and is not a
    //         directory" (a link counts as not a directory), "... it already
    //         exists" for a taken file name, "cannot create ..." or "cannot
    //         write ..." with the system's reason.
    void write_file(const std::vector<std::string>& components, const ContentSource& content);

  private:
    struct Native;
    std::string shown_root_;
    std::unique_ptr<Native> native_;
};
