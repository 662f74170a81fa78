#include "packer/inspect_commands.h"

#include "packer/inspect_launcher.h"
#include "packer/inspect_text.h"
#include "packer/pack_error.h"
#include "packer/pe_file_source.h"
#include "payload/format/entry_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

namespace {

// "target_template" as "target template".
std::string setting_label(std::string key) {
    for (char& c : key)
        if (c == '_')
            c = ' ';
    return key;
}

// "8388608 bytes (2^23)", the power shown where the size is one.
std::string window_text(uint64_t bytes) {
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes != 0 && (bytes & (bytes - 1)) == 0) {
        int log = 0;
        while ((uint64_t{1} << log) != bytes)
            ++log;
        text += " (2^" + std::to_string(log) + ")";
    }
    return text;
}

// An owned file descriptor.
class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.descriptor_) {
        other.descriptor_ = -1;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    int get() const { return descriptor_; }
    // Closes, reporting a failure (a write error can show only here).
    int release_and_close() {
        int result = close(descriptor_);
        descriptor_ = -1;
        return result;
    }

  private:
    int descriptor_;
};

// The host path of an entry: "\" becoming "/".
// @throws PackError for a name that would leave the directory or that the
//         payload format does not allow, or one with an unpaired surrogate.
std::string checked_host_name(const std::u16string& name, const std::string& exe_path) {
    EntryNameFault fault = check_entry_name(name);
    std::string host;
    if (fault == EntryNameFault::none && !utf16_to_utf8(name, host))
        throw PackError(shown_path(exe_path) + " holds an entry named '" + shown_utf16(name) +
                        "', which is not valid UTF-16");
    if (fault != EntryNameFault::none)
        throw PackError(shown_path(exe_path) + " holds an entry named '" + shown_utf16(name) +
                        "', which cannot be extracted: " + describe_entry_name_fault(fault));
    for (char& c : host)
        if (c == '\\')
            c = '/';
    return host;
}

// Opens the directory `component` below `parent`, creating it when missing;
// a symbolic link is not followed.
Descriptor enter_directory(int parent, const std::string& component, const std::string& shown) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int descriptor =
            openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor >= 0)
            return Descriptor(descriptor);
        if (errno == ELOOP || errno == ENOTDIR)
            throw PackError("cannot extract to " + shown_path(shown) +
                            ": it exists and is not a directory");
        if (errno != ENOENT)
            throw PackError(with_system_error("cannot extract to " + shown_path(shown), errno));
        if (mkdirat(parent, component.c_str(), 0777) != 0 && errno != EEXIST)
            throw PackError(with_system_error("cannot create " + shown_path(shown), errno));
    }
    throw PackError("cannot extract to " + shown_path(shown) + ": it keeps changing");
}

// Writes one entry's content below `root` at `host_name`.
void write_entry(int root, const std::string& directory, const std::string& host_name,
                 PayloadEntryReader& reader, std::vector<char>& buffer) {
    Descriptor parent;
    int at = root;
    size_t start = 0;
    for (size_t slash = host_name.find('/'); slash != std::string::npos;
         slash = host_name.find('/', start)) {
        parent = enter_directory(at, host_name.substr(start, slash - start),
                                 directory + "/" + host_name.substr(0, slash));
        at = parent.get();
        start = slash + 1;
    }
    std::string shown = directory + "/" + host_name;
    Descriptor file(openat(at, host_name.substr(start).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0 && errno == EEXIST)
        throw PackError("cannot extract to " + shown_path(shown) + ": it already exists");
    if (file.get() < 0)
        throw PackError(with_system_error("cannot create " + shown_path(shown), errno));
    while (size_t got = reader.read_content(buffer.data(), buffer.size())) {
        for (size_t done = 0; done < got;) {
            ssize_t written = write(file.get(), buffer.data() + done, got - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                throw PackError(with_system_error("cannot write " + shown_path(shown), errno));
            done += static_cast<size_t>(written);
        }
    }
    if (file.release_and_close() != 0)
        throw PackError(with_system_error("cannot write " + shown_path(shown), errno));
}

Descriptor open_target_directory(const std::string& directory) {
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
        throw PackError(with_system_error("cannot create " + shown_path(directory), errno));
    Descriptor root(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        throw PackError(with_system_error("cannot extract to " + shown_path(directory), errno));
    return root;
}

} // namespace

std::string list_launcher(const std::string& exe_path) {
    FileSource file(exe_path, "");
    LauncherLayout layout = read_launcher_layout(file, exe_path);
    std::string text;
    for (const LauncherSetting& setting : layout.settings)
        text += setting_label(setting.key) + ":" +
                (setting.value.empty() ? "" : " " + shown_utf16(setting.value)) + "\n";
    std::string lines;
    uint64_t count = 0, total = 0;
    read_launcher_entries(file, layout, exe_path,
                          [&](const std::u16string& name, uint64_t size, PayloadEntryReader&) {
                              std::string size_text = std::to_string(size);
                              if (size_text.size() < 12)
                                  size_text.insert(0, 12 - size_text.size(), ' ');
                              lines += size_text + "  " + shown_utf16(name) + "\n";
                              ++count;
                              total += size;
                          });
    text += "window: " + window_text(read_frame_window(file, layout, exe_path)) + "\n";
    text += "entries: " + std::to_string(count) + ", " + std::to_string(total) + " bytes\n";
    return text + lines;
}

void extract_launcher(const std::string& exe_path, const std::string& directory) {
    FileSource file(exe_path, "");
    LauncherLayout layout = read_launcher_layout(file, exe_path);
    // First the whole payload: names, and the frame up to its checksum.
    std::set<std::u16string> names;
    read_launcher_entries(
        file, layout, exe_path, [&](const std::u16string& name, uint64_t, PayloadEntryReader&) {
            checked_host_name(name, exe_path);
            if (!names.insert(name).second)
                throw PackError(shown_path(exe_path) + " holds two entries named '" +
                                shown_utf16(name) + "'");
        });

    Descriptor root = open_target_directory(directory);
    std::vector<char> buffer(1 << 16);
    read_launcher_entries(file, layout, exe_path,
                          [&](const std::u16string& name, uint64_t, PayloadEntryReader& reader) {
                              write_entry(root.get(), directory, checked_host_name(name, exe_path),
                                          reader, buffer);
                          });
}
