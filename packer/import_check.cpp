#include "packer/import_check.h"

#include "format/entry_names.h"
#include "format/pe_image.h"
#include "format/unicode_text.h"
#include "packer/host_files.h"
#include "packer/inspect_text.h"
#include "packer/pack_error.h"
#include "packer/pe_file_source.h"
#include "packer/pe_module_check.h"
#include "packer/windows_dlls.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// "bin\a.dll" gives "bin"; a name without a backslash gives the empty text, which stands for the
// payload's root.
std::u16string directory_of(const std::u16string& name) {
    size_t separator = name.rfind(u'\\');
    return separator == std::u16string::npos ? std::u16string() : name.substr(0, separator);
}

std::u16string joined(const std::u16string& directory, const std::u16string& file) {
    // The root adds no separator, since a leading backslash would give a different key from that
    // of the root entry's name.
    return directory.empty() ? file : directory + u'\\' + file;
}

// The code units of a DLL name from an import table: its bytes read as UTF-8,
// or one unit a byte where they are not UTF-8.
std::u16string name_units(const std::string& name) {
    std::u16string units;
    if (utf8_to_utf16(name, units))
        return units;
    return std::u16string(name.begin(), name.end());
}

std::string quoted(const std::u16string& entry_name) {
    return "'" + shown_utf16(entry_name) + "'";
}

std::string machine_text(uint16_t machine) {
    switch (machine) {
    case pe_machine_amd64:
        return "x86-64";
    case pe_machine_i386:
        return "x86";
    case 0xAA64:
        return "ARM64";
    case 0x01C4:
        return "ARM";
    }
    char text[24];
    std::snprintf(text, sizeof text, "machine 0x%04X", machine);
    return text;
}

// "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
std::string listed(const std::vector<std::u16string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += quoted(names[i]);
    }
    return text;
}

// Why a file of another machine type cannot serve an importer: " is for x86,
// not x86-64".
std::string machine_mismatch(uint16_t machine, uint16_t wanted) {
    return " is for " + machine_text(machine) + ", not " + machine_text(wanted);
}

// The PE headers of the file at `path`; `reason` says (after "it") why it
// cannot be loaded for an importer of `machine`, empty when it can.
PeFault read_headers(const std::string& path, uint16_t machine, PeImage& image,
                     std::string& reason) {
    // The return value covers only headers that cannot be read. A wrong machine type shows in
    // `reason` alone, so a caller that needs a loadable image has to test `reason`.
    FileSource bytes(path, "");
    PeFault fault = read_pe_image(bytes, image);
    if (fault != PeFault::none)
        reason = pe_fault_text(fault, "DLL");
    else if (image.machine != machine)
        reason = machine_mismatch(image.machine, machine);
    else
        reason.clear();
    return fault;
}

// A file of a --dll-dir directory.
struct DllFile {
    std::string path;
    // Keeps the host's spelling; an entry made from this file takes its name from here, not from
    // the import table.
    std::u16string name;
    std::string directory; // as given
};

// The files of the --dll-dir directories by folded name, in the order of the
// directories and, within one, of the host's names.
class DllDirectories {
  public:
    // All directories are listed up front, so a bad one throws even when no import would have
    // needed it.
    explicit DllDirectories(const std::vector<std::string>& directories) {
        for (const std::string& directory : directories)
            list(directory);
    }

    // The pointers lead into files_, which does not change after construction. Their order is the
    // order in which candidates are tried.
    std::vector<const DllFile*> find(const std::u16string& folded) const {
        std::vector<const DllFile*> found;
        auto [first, last] = files_.equal_range(folded);
        for (auto file = first; file != last; ++file)
            found.push_back(&file->second);
        return found;
    }

  private:
    void list(const std::string& directory) {
        fs::path path = host_path(directory);
        std::error_code error;
        fs::file_status status = fs::status(path, error);
        if (error)
            throw PackError(
                with_error_text("cannot read directory " + shown_path(directory), error));
        if (!fs::is_directory(status))
            throw PackError(shown_path(directory) + " is not a directory");
        std::vector<fs::path> names;
        fs::directory_iterator items(path, error);
        // A failed increment also turns the iterator into the end iterator, so the test after the
        // loop is what tells a broken listing from a complete one.
        for (; !error && items != fs::directory_iterator(); items.increment(error))
            names.push_back(items->path().filename());
        if (error)
            throw PackError(
                with_error_text("cannot read directory " + shown_path(directory), error));
        // The host lists a directory in no fixed order. Sorting makes the choice between names
        // that fold to the same key repeatable.
        std::sort(names.begin(), names.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
        for (const fs::path& name : names) {
            std::u16string units;
            if (!file_name_units(name, units))
                continue;
            // Equal keys keep their order of insertion.
            files_.emplace(fold_entry_name(units),
                           DllFile{utf8_text(path / name), units, directory});
        }
    }

    std::multimap<std::u16string, DllFile> files_;
};

enum class FindingKind {
    missing,          // `dll` neither in the payload nor part of Windows
    unusable,         // the payload's `entry` cannot be loaded: `reason`
    unreadable_table, // the import tables of `entry` cannot be read: `reason`
};

// `kind` decides which fields are filled: `dll` for a missing DLL, `entry` and `reason` for the
// other two. An unreadable table has no importers.
struct Finding {
    FindingKind kind;
    std::string dll;
    std::u16string entry;
    std::string reason;
    std::vector<std::u16string> importers;
};

// Serves one walk: finish() moves the result out, so run() cannot be repeated on the same object.
// The entries and the start are held by reference and have to outlive it.
class ImportWalk {
  public:
    ImportWalk(const std::vector<PackEntry>& entries, const ImportWalkStart& start,
               const std::vector<std::string>& dll_directories)
        : entries_(entries), start_(start), dll_directories_(dll_directories) {
        for (size_t i = 0; i < entries.size(); ++i)
            by_name_.emplace(fold_entry_name(entries[i].name), i);
    }

    ImportCheck run() {
        PeImage image;
        std::string reason;
        // No machine type is known yet, so 0 is passed. The mismatch this puts in `reason` has no
        // effect, because only the returned fault is tested.
        if (read_headers(entries_[start_.image].source_path, 0, image, reason) != PeFault::none) {
            findings_.push_back(
                {FindingKind::unreadable_table, "", entries_[start_.image].name, reason, {}});
            return finish();
        }
        // The start image sets the machine type that every DLL reached later has to match.
        machine_ = image.machine;
        // Marked before the walk, so that an import leading back to the start image does not queue
        // it again.
        reached_.emplace(start_.image, Reach{});
        queue_.push_back(start_.image);
        while (!queue_.empty()) {
            size_t index = queue_.front();
            queue_.pop_front();
            visit(index);
        }
        return finish();
    }

  private:
    // What became of a payload image that an import reached: walked, or
    // unusable and reported as findings_[finding].
    struct Reach {
        bool usable = true;
        // Has a meaning only while `usable` is false.
        size_t finding = 0;
    };

    // With 10 given entries, index 9 is the last of them and index 10 is added[0]. A reference to
    // an added entry holds only until the next one is added.
    const PackEntry& image(size_t index) const {
        return index < entries_.size() ? entries_[index] : result_.added[index - entries_.size()];
    }

    void visit(size_t index) {
        // A copy: adding an entry below may move the one that `index` names.
        const PackEntry importer = image(index);
        FileSource bytes(importer.source_path, "");
        PeImage headers;
        std::vector<PeImport> imports;
        PeFault fault = read_pe_image(bytes, headers);
        if (fault == PeFault::none)
            fault = read_pe_imports(bytes, headers, imports);
        // Ends the work on this image alone; the rest of the queue is still walked.
        if (fault != PeFault::none) {
            findings_.push_back({FindingKind::unreadable_table,
                                 "",
                                 importer.name,
                                 pe_fault_text(fault, "DLL"),
                                 {}});
            return;
        }
        // A table can name the same DLL twice, perhaps spelled differently. Without this set the
        // importer would appear twice in one finding.
        std::set<std::u16string> seen;
        for (const PeImport& dll : imports) {
            std::u16string units = name_units(dll.name);
            if (seen.insert(fold_entry_name(units)).second)
                resolve(importer.name, dll.name, units);
        }
    }

    // Follows one import of the image named `importer`.
    void resolve(const std::u16string& importer, const std::string& dll,
                 const std::u16string& units) {
        // The importer's own directory comes first, then the start directories, none of them
        // twice. For "plugins\a.dll" with the root as start directory, an import of x.dll is tried
        // as "plugins\x.dll" and then as "x.dll".
        std::vector<std::u16string> directories = {directory_of(importer)};
        for (const std::u16string& directory : start_.directories)
            if (std::find(directories.begin(), directories.end(), directory) == directories.end())
                directories.push_back(directory);
        for (const std::u16string& directory : directories) {
            auto found = by_name_.find(fold_entry_name(joined(directory, units)));
            if (found != by_name_.end()) {
                // The first match ends the search even if it turns out to be unusable; a copy in a
                // later directory is not tried. The payload is asked before Windows, so an entry
                // that bears the name of a Windows DLL is examined as well.
                reach(found->second, importer);
                return;
            }
        }
        if (is_windows_dll(dll))
            return;
        if (take_from_dll_directories(importer, units))
            return;
        // The current size is the index that a new finding is about to get. If a.dll and b.dll
        // both lack x.dll, the second finds the first one's index and only adds its name to the
        // importers.
        auto [known, added] = missing_.emplace(fold_entry_name(units), findings_.size());
        if (added)
            findings_.push_back({FindingKind::missing, dll, {}, {}, {}});
        findings_[known->second].importers.push_back(importer);
    }

    // The payload image `index` is imported by `importer`: walked once when
    // it can be loaded, else reported once with all its importers.
    void reach(size_t index, const std::u16string& importer) {
        // The emplace succeeds only for the first importer, so an image is judged and queued once,
        // and import cycles come to an end.
        auto [known, first] = reached_.emplace(index, Reach{});
        if (first) {
            PeImage headers;
            std::string reason;
            read_headers(image(index).source_path, machine_, headers, reason);
            if (reason.empty()) {
                queue_.push_back(index);
            } else {
                // Taken before the push below, so that it is the index of the finding being added.
                known->second = {false, findings_.size()};
                findings_.push_back({FindingKind::unusable, "", image(index).name, reason, {}});
            }
        }
        // Runs for the first importer too, which is why the finding is created with an empty list.
        if (!known->second.usable)
            findings_[known->second.finding].importers.push_back(importer);
    }

    // Adds the first file named `units` in the --dll-dir directories that
    // the importer can load, beside the importer, and walks it.
    bool take_from_dll_directories(const std::u16string& importer, const std::u16string& units) {
        for (const DllFile* file : dll_directories_.find(fold_entry_name(units))) {
            std::error_code error;
            // A failing status query yields false here, so such a file is passed over like a
            // directory.
            if (!fs::is_regular_file(host_path(file->path), error))
                continue;
            PeImage headers;
            std::string reason;
            read_headers(file->path, machine_, headers, reason);
            if (!reason.empty()) {
                // Only a note, as a later directory may still offer a file for the right machine.
                // If none does, the import is reported as missing.
                result_.notes.push_back("not taking " + shown_path(file->path) + " for " +
                                        quoted(importer) + ": it" + reason);
                continue;
            }
            PackEntry entry;
            // Placed beside the importer, where the payload search looks first. An importer in
            // another directory that does not search this one gets an entry of its own.
            entry.name = joined(directory_of(importer), file->name);
            entry.source_path = file->path;
            entry.dll_directory = file->directory;
            // Computed before the push, this is the index under which image() will find the new
            // entry.
            size_t index = entries_.size() + result_.added.size();
            result_.added.push_back(std::move(entry));
            // The name is read from the stored entry because `entry` has been moved from.
            by_name_.emplace(fold_entry_name(result_.added.back().name), index);
            // The headers have just been checked, so the entry is marked usable and queued
            // directly instead of going through reach(), which would read them again.
            reached_.emplace(index, Reach{});
            queue_.push_back(index);
            return true;
        }
        return false;
    }

    ImportCheck finish() {
        for (const Finding& finding : findings_) {
            std::string line;
            switch (finding.kind) {
            case FindingKind::missing:
                line = shown_path(finding.dll) + ", imported by " + listed(finding.importers) +
                       ", is neither in the payload where the loader looks for it nor part of "
                       "Windows: add it beside its importer" +
                       (finding.importers.size() > 1 ? "s" : "") +
                       ", or name its folder with --dll-dir";
                break;
            case FindingKind::unusable:
                line = quoted(finding.entry) + " in the payload cannot be loaded by " +
                       listed(finding.importers) + ": it" + finding.reason;
                break;
            case FindingKind::unreadable_table:
                line = "the imports of " + quoted(finding.entry) + " are not checked: it" +
                       finding.reason;
                break;
            }
            result_.problems.push_back(line);
        }
        return std::move(result_);
    }

    const std::vector<PackEntry>& entries_;
    const ImportWalkStart& start_;
    DllDirectories dll_directories_;
    uint16_t machine_ = 0;
    std::map<std::u16string, size_t> by_name_; // folded entry name: image index
    std::map<size_t, Reach> reached_;
    // Holds indices, not pointers, because the list of added entries can move in memory as it
    // grows.
    std::deque<size_t> queue_;
    std::map<std::u16string, size_t> missing_; // folded DLL name: finding
    // Only appended to during the walk, since reached_ and missing_ refer to its elements by
    // position.
    std::vector<Finding> findings_;
    ImportCheck result_;
};

} // namespace

ImportWalkStart module_import_walk() {
    // Starts at the first entry, with the payload's root as the only start directory.
    return {0, {u""}};
}

ImportWalkStart program_import_walk(const std::vector<PackEntry>& entries, size_t program) {
    // `program` has to be an index into `entries`. Its directory is searched for every importer:
    // "bin\app.exe" makes "bin" the start directory, also for DLLs elsewhere in the payload.
    return {program, {directory_of(entries[program].name)}};
}

// `entries` itself stays unchanged; DLLs taken from the --dll-dir directories come back in the
// result's `added`, for the caller to put into the payload.
ImportCheck check_imports(const std::vector<PackEntry>& entries, const ImportWalkStart& start,
                          const std::vector<std::string>& dll_directories) {
    return ImportWalk(entries, start, dll_directories).run();
}
