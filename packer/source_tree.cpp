#include "packer/source_tree.h"

#include "format/entry_names.h"
#include "packer/host_files.h"
#include "packer/pack_error.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace {

// A directory on the way down to the one being listed: `path` is for comparing, `shown` for
// messages.
struct Ancestor {
    fs::path path;
    std::string shown;
};

// Follows symbolic links, so a link counts as what it points to, and a dangling one ends the pack
// as a missing file does. `what` stands directly before the path in the message and so is empty or
// ends with a space.
fs::file_status status_or_fail(const fs::path& path, const char* what) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error)
        throw PackError(with_error_text(
            std::string("cannot read ") + what + shown_path(utf8_text(path)), error));
    return status;
}

// The UTF-16 form of one file name of the tree.
std::u16string component_name(const fs::path& file_name, const std::string& path) {
    std::u16string name;
    if (!file_name_units(file_name, name))
        throw PackError("cannot pack " + shown_path(path) + ": the file name is not valid UTF-8");
    // Other systems allow a backslash within a file name. Stored as it is, a file "a\b" would turn
    // into a file "b" in a directory "a".
    if (name.find(u'\\') != std::u16string::npos)
        throw PackError("cannot pack " + shown_path(path) +
                        ": the file name has a backslash, which Windows reads as a separator");
    return name;
}

// `name` is the whole entry name with its directories, so check_entry_name judges the full path
// and not just the last component.
void add_entry(std::vector<PackEntry>& entries, std::u16string name, const fs::path& path,
               const std::string& shown) {
    EntryNameFault fault = check_entry_name(name);
    if (fault != EntryNameFault::none)
        throw PackError("cannot pack " + shown_path(shown) + ": " +
                        describe_entry_name_fault(fault));
    std::error_code error;
    uintmax_t size = fs::file_size(path, error);
    if (error)
        throw PackError(with_error_text("cannot read " + shown_path(shown), error));
    // The empty braces are dll_directory, which add_payload_entries sets afterwards; `content`
    // keeps its null default, as the bytes come from a file.
    entries.push_back({std::move(name), shown, static_cast<uint64_t>(size), {}});
}

// The names in directory `path`, in the order of their host form, so that
// the first fault found does not depend on the file system.
std::vector<fs::path> read_directory(const fs::path& path) {
    std::error_code error;
    fs::directory_iterator items(path, error);
    std::vector<fs::path> names;
    // A failed increment also ends the loop, so `error` is tested again below; otherwise a listing
    // cut short would pass for a complete one.
    for (; !error && items != fs::directory_iterator(); items.increment(error))
        names.push_back(items->path().filename());
    if (error)
        throw PackError(
            with_error_text("cannot read directory " + shown_path(utf8_text(path)), error));
    std::sort(names.begin(), names.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return names;
}

// Adds the files below `path`, whose entry names start with `prefix`;
// `ancestors` holds the directories from the added one down to `path`.
void list_directory(const fs::path& path, const std::u16string& prefix,
                    std::vector<Ancestor>& ancestors, std::vector<PackEntry>& entries) {
    // The names are all read before the first descent, so no directory stays open while its
    // subdirectories are listed.
    for (const fs::path& file_name : read_directory(path)) {
        fs::path child_path = path / file_name;
        std::string shown = utf8_text(child_path);
        fs::file_status status = status_or_fail(child_path, "");
        // This comes before component_name, so a socket or pipe with an unusable name is skipped
        // and does not stop the pack.
        if (!fs::is_directory(status) && !fs::is_regular_file(status))
            continue;
        std::u16string name = component_name(file_name, shown);
        // Below "data" the file "a.txt" becomes "data\a.txt"; directly in the added directory the
        // prefix is empty and the name gets no leading backslash.
        if (!prefix.empty())
            name = prefix + u'\\' + name;
        if (fs::is_regular_file(status)) {
            add_entry(entries, std::move(name), child_path, shown);
            continue;
        }
        // Only the directories above this one are compared, since only a link back to one of them
        // would recurse without end. Two links to the same directory elsewhere are fine, and its
        // files are then packed under both names. A comparison that fails counts as no match.
        for (const Ancestor& ancestor : ancestors) {
            std::error_code error;
            if (fs::equivalent(ancestor.path, child_path, error))
                throw PackError("symbolic link loop: " + shown_path(shown) + " leads back to " +
                                shown_path(ancestor.shown));
        }
        // Push and pop around the call keep `ancestors` equal to the current path, so siblings
        // never see each other.
        ancestors.push_back({child_path, shown});
        list_directory(child_path, name, ancestors, entries);
        ancestors.pop_back();
    }
}

void add_module(const std::string& module_path, std::vector<PackEntry>& entries) {
    fs::path path = host_path(module_path);
    fs::file_status status = status_or_fail(path, "the module ");
    if (!fs::is_regular_file(status))
        throw PackError("the module " + shown_path(module_path) + " is not a regular file");
    // Only the file name is stored: the module "build/bin/tool.exe" becomes the entry "tool.exe".
    add_entry(entries, component_name(path.filename(), module_path), path, module_path);
}

void add_directory(const std::string& directory, std::vector<PackEntry>& entries) {
    fs::path path = host_path(directory);
    fs::file_status status = status_or_fail(path, "directory ");
    if (!fs::is_directory(status))
        throw PackError(shown_path(directory) + " is not a directory");
    // The added directory is the first ancestor, so a link back to it is caught too. Its own name
    // appears in no entry, because the prefix starts empty.
    std::vector<Ancestor> ancestors = {{path, directory}};
    list_directory(path, u"", ancestors, entries);
}

// Refuses two entries that Windows would write to one file, and a file whose
// name another entry needs as a directory.
void check_names_distinct(const std::vector<PackEntry>& entries) {
    // Keyed by the folded name. The pointers lead into `entries`, which must not change while the
    // map is in use.
    std::map<std::u16string, const PackEntry*> files;
    for (const PackEntry& entry : entries) {
        auto [known, added] = files.emplace(fold_entry_name(entry.name), &entry);
        if (!added)
            throw PackError(shown_path(known->second->source_path) + " and " +
                            shown_path(entry.source_path) + " would be the same file on Windows");
    }
    for (const auto& [key, entry] : files) {
        // Looks up each directory part of the name: for "a\b\c" first "a", then "a\b". A hit means
        // that a file already has that name.
        for (size_t end = key.find(u'\\'); end != std::u16string::npos;
             end = key.find(u'\\', end + 1)) {
            auto file = files.find(key.substr(0, end));
            if (file != files.end())
                throw PackError(shown_path(file->second->source_path) + " is a file, but " +
                                shown_path(entry->source_path) + " needs a directory of that name");
        }
    }
}

// Needs at least one entry, because the sort starts behind the first. It is stable, so equal names
// stay in the order they were added, which is the order a clash message shows.
void sort_after_module(std::vector<PackEntry>& entries) {
    std::stable_sort(entries.begin() + 1, entries.end(),
                     [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
}

// Adds the files of `directories` after the first entry, sorted by name, and
// checks all names.
void list_directories(const std::vector<std::string>& directories,
                      std::vector<PackEntry>& entries) {
    for (const std::string& directory : directories)
        add_directory(directory, entries);
    sort_after_module(entries);
    check_names_distinct(entries);
}

} // namespace

std::vector<PackEntry> list_payload_entries(const std::string& module_path,
                                            const std::vector<std::string>& directories) {
    std::vector<PackEntry> entries;
    add_module(module_path, entries);
    list_directories(directories, entries);
    return entries;
}

// `first` does not go through add_entry, which would look for a file to measure at its
// source_path.
std::vector<PackEntry> list_payload_entries(PackEntry first,
                                            const std::vector<std::string>& directories) {
    std::vector<PackEntry> entries = {std::move(first)};
    list_directories(directories, entries);
    return entries;
}

// Each entry is checked and its size read anew; the size in `more` is not used. `more` must not be
// the same vector as `entries`, which grows during the loop.
void add_payload_entries(std::vector<PackEntry>& entries, const std::vector<PackEntry>& more) {
    for (const PackEntry& entry : more) {
        add_entry(entries, entry.name, host_path(entry.source_path), entry.source_path);
        // add_entry leaves this field empty, so it is set on the entry just appended, before the
        // sort moves it.
        entries.back().dll_directory = entry.dll_directory;
    }
    sort_after_module(entries);
    check_names_distinct(entries);
}
