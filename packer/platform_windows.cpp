// The packer's platform layer on Windows (packer/platform.h).
#include "packer/platform.h"

#include "packer/host_files.h"
#include "packer/pack_error.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <random>

namespace {

// Converts in two calls: the first, without a buffer, returns the number of bytes needed and the
// second fills them. `length` counts wide characters without a terminator, so the result holds
// none either. An empty text or a failed conversion gives size 0 and so an empty string.
std::string utf8_of(const wchar_t* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The system's text for `code`, without its line end.
std::string system_text(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, hence the cast of a pointer to the pointer. FORMAT_MESSAGE_IGNORE_INSERTS leaves
    // placeholders such as %1 alone, since no arguments are passed for them.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message =
        length == 0 ? "error " + std::to_string(code) : utf8_of(text, static_cast<int>(length));
    // `text` is still null when the lookup failed; LocalFree accepts that.
    LocalFree(text);
    // "Access is denied.\r\n" becomes "Access is denied", which fits at the end of a one-line
    // message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

// Must run before another Windows call can replace the thread's last error.
std::string with_last_error(const std::string& what) {
    return what + ": " + system_text(GetLastError());
}

// An owned file or directory handle.
class Handle {
  public:
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so its result can be
    // wrapped unchecked and tested with valid() afterwards.
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(other.handle_) {
        other.handle_ = INVALID_HANDLE_VALUE;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Swaps instead of closing: the handle held until now is closed when `other` is destroyed.
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closes, reporting a failure.
    bool release_and_close() {
        // The handle is forgotten even when the close fails, so that the destructor does not close
        // it a second time. Call this only on a valid handle.
        BOOL closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != 0;
    }

  private:
    HANDLE handle_;
};

// Opens the directory at `path` for as long as the handle lives: other
// processes may read and write in it but can neither delete nor rename it,
// so that a path through it keeps meaning this directory. `follow` false: a
// reparse point there is opened as itself, not followed.
Handle hold_directory(const std::wstring& path, bool follow) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                              nullptr));
}

// A failed query gives 0, which lacks the directory bit, so callers treat a handle that cannot be
// queried as no directory.
DWORD attributes_of(const Handle& handle) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(handle.get(), &information) ? information.dwFileAttributes
                                                                  : 0;
}

// The path of the file that `handle` is open on, as the system resolves it;
// empty when it cannot be told.
std::wstring final_path(const Handle& handle) {
    std::wstring path(MAX_PATH, L'\0');
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size needed. A path that needs 300 characters fails with the first buffer of
    // 260, and the second attempt has 301. If the path grew again in between, the result is empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD length = GetFinalPathNameByHandleW(handle.get(), path.data(),
                                                 static_cast<DWORD>(path.size()), 0);
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length + 1, L'\0');
    }
    return std::wstring();
}

// Ignores case without regard to the locale, so C:\Out equals c:\out. The result needs the
// comparison with CSTR_EQUAL because "less" and "greater" are nonzero too.
bool same_path(const std::wstring& left, const std::wstring& right) {
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Whether `directory` is a directory in its own right, where `expected` (the
// resolved path of its parent and its name) says: not a reparse point, and
// not reached through one either. Where the system cannot tell the resolved
// path (some file systems, some long paths), the attributes decide alone.
bool is_plain_directory(const Handle& directory, const std::wstring& expected) {
    // The attributes come from the open handle, not from a second lookup of the path, so they
    // describe the very object that later steps hold. A junction shows its reparse bit here
    // because enter_directory opens with `follow` false.
    DWORD attributes = attributes_of(directory);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    std::wstring resolved = final_path(directory);
    // With `expected` \\?\C:\out\a, a handle that resolves to \\?\D:\x is refused although it is
    // an ordinary directory, because something on the way led elsewhere.
    return resolved.empty() || expected.empty() || same_path(resolved, expected);
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Enters the directory `path` (`shown` in messages), creating it when
// missing; `expected` is its resolved path.
Handle enter_directory(const std::wstring& path, const std::wstring& expected,
                       const std::string& shown) {
    // The first pass opens the directory or creates it; the second opens what was created and
    // checks it like one that was found. A directory that is missing in both passes ends in the
    // error after the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Handle directory = hold_directory(path, false);
        if (directory.valid()) {
            if (!is_plain_directory(directory, expected))
                throw PackError("cannot extract to " + shown_path(shown) +
                                ": it exists and is not a directory");
            return directory;
        }
        // This is still the error of CreateFileW in hold_directory: an invalid Handle makes no
        // Windows call when it is built or moved.
        if (!is_missing(GetLastError()))
            throw PackError(with_last_error("cannot extract to " + shown_path(shown)));
        // ERROR_ALREADY_EXISTS means that another process created something here since the open
        // failed. The next pass decides whether it is a usable directory.
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            throw PackError(with_last_error("cannot create " + shown_path(shown)));
    }
    throw PackError("cannot extract to " + shown_path(shown) + ": it keeps changing");
}

// `path` made absolute, in the form that lifts the MAX_PATH limit.
std::wstring long_path_form(const std::wstring& path) {
    // Without a buffer the call returns the size with the terminator, with one the length without
    // it: C:\out gives 7, then 6. A second result that is not below the first means that the path
    // no longer fits, and the path is returned as given.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD length = size == 0 ? 0 : GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    // This test must come before the next one, since a path with this prefix also starts with two
    // backslashes.
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        return full;
    // A network path needs its own form: \\server\share\d becomes \\?\UNC\server\share\d.
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Global because an atexit handler takes no arguments; set before the handler is registered.
UINT original_output_code_page = 0;

void restore_output_code_page() {
    SetConsoleOutputCP(original_output_code_page);
}

} // namespace

// Ignores the arguments of main, which are in the process's ANSI code page and can have lost
// characters, and splits the wide command line again. If the split fails, the result is empty,
// without even the program's name.
std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i)
        arguments.push_back(utf8_of(wide[i], static_cast<int>(std::wcslen(wide[i]))));
    // The pointer array and the strings are one block, so a single call frees them.
    LocalFree(wide);
    return arguments;
}

void prepare_standard_streams() {
    // In text mode the C runtime would write each "\n" as "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so success shows that the stream is a console.
    // One such stream is enough to switch the code page.
    bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                   GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
    if (console && GetConsoleOutputCP() != CP_UTF8) {
        // The code page belongs to the console, which the shell shares and which outlives this
        // process, so the old one is saved and put back at exit.
        original_output_code_page = GetConsoleOutputCP();
        if (SetConsoleOutputCP(CP_UTF8))
            std::atexit(restore_output_code_page);
    }
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    // Widening char by char is enough because mode strings such as "rb" are ASCII.
    std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

bool seek_file(std::FILE* file, uint64_t offset) {
    // _fseeki64 takes a signed offset; a larger value would turn negative in the cast.
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

// Creates the file in one step that fails if the name is taken, then wraps the handle in a C
// stream. A link at `path` counts as taken and is not followed.
std::FILE* create_new_file(const std::filesystem::path& path) {
    HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // CreateFileW does not set errno, so the error is translated for callers that expect it as
        // after fopen. Errors other than "exists" and "missing" become EACCES.
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : is_missing(error)                                         ? ENOENT
                                                                            : EACCES;
        return nullptr;
    }
    // Ownership moves up in steps: the descriptor takes over the handle, then the stream takes
    // over the descriptor. Each failure path therefore closes only the outermost owner so far.
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(created), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(created);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr)
        _close(descriptor);
    return file;
}

std::filesystem::path make_private_directory() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        throw PackError(with_error_text("cannot find the temporary folder", error));
    std::random_device device;
    const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    // CreateDirectoryW both tests and claims the name, so a returned directory was made by this
    // call. Only a name collision is worth another try; other errors end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = L"onefile-pack.";
        // 26 letters and 10 digits make 36 choices; the array's terminator is not among them.
        for (int i = 0; i < 8; ++i)
            name += letters[device() % 36];
        std::filesystem::path directory = base / name;
        if (CreateDirectoryW(directory.c_str(), nullptr))
            return directory;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw PackError(
        with_last_error("cannot create a temporary directory in " + shown_path(utf8_text(base))));
}

void make_executable(const std::filesystem::path&) {}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths must be on the
    // same one.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw PackError(with_last_error("cannot create " + shown_path(utf8_text(to))));
}

struct ExtractionDirectory::Native {
    std::wstring root;          // absolute, in the long path form
    std::wstring resolved_root; // as the system resolves it; empty if it cannot tell
    Handle held_root;
};

ExtractionDirectory::ExtractionDirectory(const std::string& directory)
    : shown_root_(directory), native_(std::make_unique<Native>()) {
    std::wstring path = host_path(directory).native();
    // Creates the last component only; a missing parent is an error. An existing file also gives
    // ERROR_ALREADY_EXISTS and is caught by the attribute check below.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw PackError(with_last_error("cannot create " + shown_path(directory)));
    native_->root = long_path_form(path);
    // The root may itself be a link, since the caller chose it; links are refused only below it.
    // If C:\link leads to D:\data, resolved_root is \\?\D:\data, and write_file expects its
    // subdirectories there.
    native_->held_root = hold_directory(native_->root, true);
    if (!native_->held_root.valid())
        throw PackError(with_last_error("cannot extract to " + shown_path(directory)));
    if ((attributes_of(native_->held_root) & FILE_ATTRIBUTE_DIRECTORY) == 0)
        throw PackError("cannot extract to " + shown_path(directory) + ": Not a directory");
    native_->resolved_root = final_path(native_->held_root);
}

// Defined here, where Native is complete, because the unique_ptr's deleter needs the full type.
ExtractionDirectory::~ExtractionDirectory() = default;

void ExtractionDirectory::write_file(const std::vector<std::string>& components,
                                     const ContentSource& content) {
    // Every directory on the way stays held until the file exists, so none of
    // them can be swapped for a link between its check and the file's creation.
    std::vector<Handle> held;
    std::wstring path = native_->root;
    std::wstring expected = native_->resolved_root;
    std::string shown = shown_root_;
    // Visits all components but the last: for a, b, c.txt it enters a and a\b and leaves c.txt to
    // be created below. `components` must not be empty, as its last element is used
    // unconditionally.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        std::wstring name = host_path(components[i]).native();
        path += L"\\" + name;
        // An unknown root must stay unknown: appending a name would give a non-empty path that no
        // resolved directory matches.
        if (!expected.empty())
            expected += L"\\" + name;
        shown += "\\" + components[i];
        held.push_back(enter_directory(path, expected, shown));
    }
    path += L"\\" + host_path(components.back()).native();
    shown += "\\" + components.back();
    // CREATE_NEW refuses an existing file instead of overwriting it, and share mode 0 keeps others
    // from opening the file while it is written.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            throw PackError("cannot extract to " + shown_path(shown) + ": it already exists");
        throw PackError(with_last_error("cannot create " + shown_path(shown)));
    }
    // From here on the file is reached through its handle, so its path no longer matters.
    held.clear();
    std::vector<char> buffer(1 << 16);
    // `content` returns the number of bytes it put in the buffer; 0 ends the file.
    while (size_t got = content(buffer.data(), buffer.size())) {
        for (size_t done = 0; done < got;) {
            // WriteFile takes a 32-bit count and may write less than asked, so each round is
            // capped and goes on from what was written.
            DWORD piece = static_cast<DWORD>(std::min<size_t>(got - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.get(), buffer.data() + done, piece, &written, nullptr))
                throw PackError(with_last_error("cannot write " + shown_path(shown)));
            done += written;
        }
    }
    // Closed by hand because the destructor drops the result of CloseHandle.
    if (!file.release_and_close())
        throw PackError(with_last_error("cannot write " + shown_path(shown)));
}
