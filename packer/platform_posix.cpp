// The packer's platform layer on POSIX systems (packer/platform.h).
#include "packer/platform.h"

#include "packer/pack_error.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// An owned file descriptor.
class Descriptor {
  public:
    // A negative value means that nothing is owned, so the result of a failed open can be wrapped
    // directly and tested through get().
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    // The source is left at -1; otherwise both destructors would close the same descriptor.
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.descriptor_) {
        other.descriptor_ = -1;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The swap hands the old descriptor to `other`, whose destructor closes it.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    int get() const { return descriptor_; }
    // Closes, reporting a failure (a write error can show only here).
    int release_and_close() {
        int result = close(descriptor_);
        // Cleared even when close() failed, so the destructor cannot close a number that may by
        // then belong to another file.
        descriptor_ = -1;
        return result;
    }

  private:
    int descriptor_;
};

// Opens the directory `component` below `parent`, creating it when missing;
// a symbolic link is not followed.
Descriptor enter_directory(int parent, const std::string& component, const std::string& shown) {
    // An existing directory is returned in the first pass; a missing one is created there and
    // opened in the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int descriptor =
            openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor >= 0)
            return Descriptor(descriptor);
        // A refused symbolic link shows as either error, depending on the system; a plain file
        // gives ENOTDIR.
        if (errno == ELOOP || errno == ENOTDIR)
            throw PackError("cannot extract to " + shown_path(shown) +
                            ": it exists and is not a directory");
        if (errno != ENOENT)
            throw PackError(with_system_error("cannot extract to " + shown_path(shown), errno));
        // EEXIST is accepted because another process may have created the name since the openat.
        // The next pass then decides whether it is a directory.
        if (mkdirat(parent, component.c_str(), 0777) != 0 && errno != EEXIST)
            throw PackError(with_system_error("cannot create " + shown_path(shown), errno));
    }
    // Reached when the name was missing at both attempts, although it had been created or seen in
    // between.
    throw PackError("cannot extract to " + shown_path(shown) + ": it keeps changing");
}

} // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // The bytes are passed on as they came, with no conversion and no check that they are UTF-8.
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_streams() {}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool seek_file(std::FILE* file, uint64_t offset) {
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::FILE* create_new_file(const std::filesystem::path& path) {
    // O_EXCL makes the test for the name and the creation one step, leaving no gap for another
    // process. The umask reduces 0666.
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        // close() may overwrite errno, and the caller needs the reason why fdopen failed.
        int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

std::filesystem::path make_private_directory() {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/onefile-pack.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy. It
    // creates the directory with mode 0700.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw PackError(with_system_error("cannot create a temporary directory in " +
                                              shown_path(pattern.substr(0, pattern.rfind('/'))),
                                          errno));
    return buffer.data();
}

void make_executable(const std::filesystem::path& path) {
    // umask() reports the old mask only by setting a new one, so it is set to 0 and put back at
    // once. A mask of 022 gives the file 0755.
    mode_t mask = umask(0);
    umask(mask);
    chmod(path.c_str(), 0777 & ~mask);
}

// rename() works only within one file system; across two it fails, and that ends in the exception.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw PackError(with_system_error("cannot create " + shown_path(to.native()), errno));
}

// Keeping the root open makes each write_file start from the same directory, even if its path is
// renamed meanwhile.
struct ExtractionDirectory::Native {
    Descriptor root;
};

ExtractionDirectory::ExtractionDirectory(const std::string& directory)
    : shown_root_(directory), native_(std::make_unique<Native>()) {
    // Only the last component is created, so a missing parent is an error. Whether an existing
    // name is a directory is settled by O_DIRECTORY in the open below.
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
        throw PackError(with_system_error("cannot create " + shown_path(directory), errno));
    native_->root = Descriptor(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (native_->root.get() < 0)
        throw PackError(with_system_error("cannot extract to " + shown_path(directory), errno));
}

// Defined here, where Native is complete, because the unique_ptr needs the full type to delete it.
ExtractionDirectory::~ExtractionDirectory() = default;

// `components` must not be empty. For "a", "b", "c.txt" the loop enters a, then b relative to a,
// and the file is created relative to b; a single component goes straight into the root.
void ExtractionDirectory::write_file(const std::vector<std::string>& components,
                                     const ContentSource& content) {
    Descriptor parent;
    // `at` only borrows a descriptor, first the root's and then that of `parent`, which owns the
    // directory entered last.
    int at = native_->root.get();
    std::string shown = shown_root_;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        shown += "/" + components[i];
        parent = enter_directory(at, components[i], shown);
        at = parent.get();
    }
    shown += "/" + components.back();
    Descriptor file(openat(at, components.back().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0 && errno == EEXIST)
        throw PackError("cannot extract to " + shown_path(shown) + ": it already exists");
    if (file.get() < 0)
        throw PackError(with_system_error("cannot create " + shown_path(shown), errno));
    std::vector<char> buffer(1 << 16);
    // The file already exists at this point, so content that gives 0 at once leaves an empty file.
    while (size_t got = content(buffer.data(), buffer.size())) {
        for (size_t done = 0; done < got;) {
            // write() may take fewer bytes than asked for, so the rest is sent from `done` on; a
            // call interrupted by a signal is repeated.
            ssize_t written = write(file.get(), buffer.data() + done, got - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                throw PackError(with_system_error("cannot write " + shown_path(shown), errno));
            done += static_cast<size_t>(written);
        }
    }
    // Closed explicitly because the destructor would discard the error.
    if (file.release_and_close() != 0)
        throw PackError(with_system_error("cannot write " + shown_path(shown), errno));
}
