#include "packer/inspect_commands.h"

#include "format/entry_names.h"
#include "format/settings_block_layout.h"
#include "packer/entry_sources.h"
#include "packer/inspect_launcher.h"
#include "packer/inspect_text.h"
#include "packer/pack_error.h"
#include "packer/pe_file_source.h"
#include "packer/platform.h"
#include "packer/program_runner.h"

#include <map>
#include <optional>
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

// The components of an entry's name, as UTF-8.
// @throws PackError for a name that would leave the directory or that the
//         payload format does not allow, or one with an unpaired surrogate.
std::vector<std::string> checked_components(const std::u16string& name,
                                            const std::string& exe_path) {
    EntryNameFault fault = check_entry_name(name);
    std::string host;
    if (fault == EntryNameFault::none && !utf16_to_utf8(name, host))
        throw PackError(shown_path(exe_path) + " holds an entry named '" + shown_utf16(name) +
                        "', which is not valid UTF-16");
    if (fault != EntryNameFault::none)
        throw PackError(shown_path(exe_path) + " holds an entry named '" + shown_utf16(name) +
                        "', which cannot be extracted: " + describe_entry_name_fault(fault));
    std::vector<std::string> components;
    for (size_t start = 0;;) {
        size_t end = host.find('\\', start);
        components.push_back(host.substr(start, end - start));
        if (end == std::string::npos)
            return components;
        start = end + 1;
    }
}

// The --dll-dir directories of the launcher's entries that came from one.
std::map<std::u16string, std::string> dll_directories_of(const ByteSource& file,
                                                         const std::string& exe_path) {
    PeImage image;
    std::string data;
    bool found = false;
    PeFault fault = read_pe_image(file, image);
    if (fault == PeFault::none)
        fault = read_pe_resource(file, image, resource_type_data, resource_id_entry_sources, data,
                                 found);
    if (fault != PeFault::none)
        throw PackError(shown_path(exe_path) + " has a damaged resource directory");
    return read_entry_sources(data);
}

// The runner is far smaller; a first entry of its name but larger is an
// application module that happens to have that name.
constexpr uint64_t runner_size_limit = 16 << 20;

// What the first entry runs, when it is the program runner: the line
// "program: <entry name>"; "" otherwise.
std::string program_line(const std::u16string& name, uint64_t size, PayloadEntryReader& reader) {
    if (name != program_runner_entry_name || size > runner_size_limit)
        return "";
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (size_t piece = reader.read_content(bytes.data() + done, bytes.size() - done))
        done += piece;
    bytes.resize(done);
    std::optional<std::u16string> program =
        read_runner_program(MemorySource(bytes), shown_utf16(program_runner_entry_name));
    return program ? "program: " + shown_utf16(*program) + "\n" : "";
}

// The lines of a list setting (format/settings_block_layout.h), one
// per item as stored: "argument: VALUE", "environment: NAME=VALUE" and
// "environment prepend: NAME=VALUE"; nothing for an empty list. Empty for a
// setting that is no list.
std::optional<std::string> list_setting_lines(const LauncherSetting& setting) {
    bool arguments = setting.key == ONEFILE_SETTING_KEY_PROGRAM_ARGUMENTS;
    if (!arguments && setting.key != ONEFILE_SETTING_KEY_PROGRAM_ENVIRONMENT)
        return std::nullopt;
    std::string lines;
    for (size_t start = 0; start < setting.value.size();) {
        size_t end = setting.value.find(u'\0', start);
        if (end == std::u16string::npos)
            end = setting.value.size();
        std::u16string item = setting.value.substr(start, end - start);
        start = end + 1;
        if (arguments) {
            lines += "argument: " + shown_utf16(item) + "\n";
        } else if (!item.empty()) {
            bool prepend = item[0] == ONEFILE_ENVIRONMENT_PREPEND;
            lines += std::string(prepend ? "environment prepend: " : "environment: ") +
                     shown_utf16(item.substr(1)) + "\n";
        }
    }
    return lines;
}

} // namespace

std::string list_launcher(const std::string& exe_path) {
    FileSource file(exe_path, "");
    LauncherLayout layout = read_launcher_layout(file, exe_path);
    std::map<std::u16string, std::string> dll_directories = dll_directories_of(file, exe_path);
    std::string text;
    for (const LauncherSetting& setting : layout.settings) {
        // The program runner's own line names the program.
        if (setting.key == ONEFILE_SETTING_KEY_PROGRAM)
            continue;
        if (std::optional<std::string> lines = list_setting_lines(setting))
            text += *lines;
        else
            text += setting_label(setting.key) + ":" +
                    (setting.value.empty() ? "" : " " + shown_utf16(setting.value)) + "\n";
    }
    std::string lines;
    uint64_t count = 0, total = 0;
    read_launcher_entries(
        file, layout, exe_path,
        [&](const std::u16string& name, uint64_t size, PayloadEntryReader& reader) {
            if (count == 0)
                text += program_line(name, size, reader);
            std::string size_text = std::to_string(size);
            if (size_text.size() < 12)
                size_text.insert(0, 12 - size_text.size(), ' ');
            lines += size_text + "  " + shown_utf16(name);
            auto directory = dll_directories.find(name);
            if (directory != dll_directories.end())
                lines += "  (from --dll-dir " + shown_path(directory->second) + ")";
            lines += "\n";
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
            checked_components(name, exe_path);
            if (!names.insert(name).second)
                throw PackError(shown_path(exe_path) + " holds two entries named '" +
                                shown_utf16(name) + "'");
        });

    ExtractionDirectory root(directory);
    read_launcher_entries(file, layout, exe_path,
                          [&](const std::u16string& name, uint64_t, PayloadEntryReader& reader) {
                              root.write_file(checked_components(name, exe_path),
                                              [&reader](char* buffer, size_t capacity) {
                                                  return reader.read_content(buffer, capacity);
                                              });
                          });
}
