#include "packer/source_tree.h"

#include "packer/pack_error.h"
#include "payload/format/entry_names.h"
#include "payload/format/unicode_text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

namespace {

struct Ancestor {
    dev_t device;
    ino_t inode;
    std::string path;
};

struct stat stat_or_fail(const std::string& path, const char* what) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw PackError(
            with_system_error(std::string("cannot read ") + what + shown_path(path), errno));
    return info;
}

// The UTF-16 form of one file name of the tree.
std::u16string component_name(const std::string& file_name, const std::string& path) {
    if (file_name.find('\\') != std::string::npos)
        throw PackError("cannot pack " + shown_path(path) +
                        ": the file name has a backslash, which Windows reads as a separator");
    std::u16string name;
    if (!utf8_to_utf16(file_name, name))
        throw PackError("cannot pack " + shown_path(path) + ": the file name is not valid UTF-8");
    return name;
}

void add_entry(std::vector<PackEntry>& entries, std::u16string name, const std::string& path,
               const struct stat& info) {
    EntryNameFault fault = check_entry_name(name);
    if (fault != EntryNameFault::none)
        throw PackError("cannot pack " + shown_path(path) + ": " +
                        describe_entry_name_fault(fault));
    entries.push_back({std::move(name), path, static_cast<uint64_t>(info.st_size)});
}

// The names in directory `path` except "." and "..", in byte order so that
// the first fault found does not depend on the file system.
std::vector<std::string> read_directory(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()), closedir);
    if (!directory)
        throw PackError(with_system_error("cannot read directory " + shown_path(path), errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent* item = readdir(directory.get())) {
        std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        throw PackError(with_system_error("cannot read directory " + shown_path(path), errno));
    std::sort(names.begin(), names.end());
    return names;
}

// Adds the files below `path`, whose entry names start with `prefix`;
// `ancestors` holds the directories from the added one down to `path`.
void list_directory(const std::string& path, const std::u16string& prefix,
                    std::vector<Ancestor>& ancestors, std::vector<PackEntry>& entries) {
    for (const std::string& file_name : read_directory(path)) {
        std::string child_path = path + "/" + file_name;
        struct stat info = stat_or_fail(child_path, "");
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            continue;
        std::u16string name = component_name(file_name, child_path);
        if (!prefix.empty())
            name = prefix + u'\\' + name;
        if (S_ISREG(info.st_mode)) {
            add_entry(entries, std::move(name), child_path, info);
            continue;
        }
        for (const Ancestor& ancestor : ancestors) {
            if (ancestor.device == info.st_dev && ancestor.inode == info.st_ino)
                throw PackError("symbolic link loop: " + shown_path(child_path) +
                                " leads back to " + shown_path(ancestor.path));
        }
        ancestors.push_back({info.st_dev, info.st_ino, child_path});
        list_directory(child_path, name, ancestors, entries);
        ancestors.pop_back();
    }
}

void add_module(const std::string& module_path, std::vector<PackEntry>& entries) {
    struct stat info = stat_or_fail(module_path, "the module ");
    if (!S_ISREG(info.st_mode))
        throw PackError("the module " + shown_path(module_path) + " is not a regular file");
    std::string file_name = module_path.substr(module_path.find_last_of('/') + 1);
    add_entry(entries, component_name(file_name, module_path), module_path, info);
}

void add_directory(const std::string& directory, std::vector<PackEntry>& entries) {
    struct stat info = stat_or_fail(directory, "directory ");
    if (!S_ISDIR(info.st_mode))
        throw PackError(shown_path(directory) + " is not a directory");
    std::vector<Ancestor> ancestors = {{info.st_dev, info.st_ino, directory}};
    list_directory(directory, u"", ancestors, entries);
}

// Refuses two entries that Windows would write to one file, and a file whose
// name another entry needs as a directory.
void check_names_distinct(const std::vector<PackEntry>& entries) {
    std::map<std::u16string, const PackEntry*> files;
    for (const PackEntry& entry : entries) {
        auto [known, added] = files.emplace(fold_entry_name(entry.name), &entry);
        if (!added)
            throw PackError(shown_path(known->second->source_path) + " and " +
                            shown_path(entry.source_path) + " would be the same file on Windows");
    }
    for (const auto& [key, entry] : files) {
        for (size_t end = key.find(u'\\'); end != std::u16string::npos;
             end = key.find(u'\\', end + 1)) {
            auto file = files.find(key.substr(0, end));
            if (file != files.end())
                throw PackError(shown_path(file->second->source_path) + " is a file, but " +
                                shown_path(entry->source_path) + " needs a directory of that name");
        }
    }
}

} // namespace

std::vector<PackEntry> list_payload_entries(const std::string& module_path,
                                            const std::vector<std::string>& directories) {
    std::vector<PackEntry> entries;
    add_module(module_path, entries);
    for (const std::string& directory : directories)
        add_directory(directory, entries);
    std::stable_sort(entries.begin() + 1, entries.end(),
                     [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    check_names_distinct(entries);
    return entries;
}
