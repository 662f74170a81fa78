/*
 * Turns launcher settings, a manifest and an icon into a COFF object by running an external
 * resource compiler. The three inputs are first written to the work directory under the fixed
 * names that the script refers to, then the compiler runs there and leaves its object beside them.
 * Failures end in a PackError; for a compiler that ran and failed, it carries the collected
 * output.
 */
#include "packer/resources_compile.h"

#include "packer/launcher_link.h"
#include "packer/pack_error.h"
#include "packer/resources_script.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// stat follows symbolic links, so a link to a regular file passes while a directory does not.
std::string existing_file(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw PackError("launcher resource " + shown_path(path) +
                        " not found (build the host tools with the same output root)");
    return path;
}

std::string read_resource(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw PackError(with_system_error("cannot read " + shown_path(path), errno));
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw PackError(with_system_error("cannot read " + shown_path(path), errno));
    return bytes;
}

void write_work_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    // Buffered bytes may reach the disk only at the close, so the stream is tested after it. The
    // same test catches a file that could not be opened.
    file.close();
    if (!file)
        throw PackError("cannot write " + shown_path(path));
}

} // namespace

LauncherResources find_launcher_resources(const std::string& library_directory) {
    std::string directory = library_directory + "/resources";
    return {existing_file(directory + "/launcher.manifest"),
            existing_file(directory + "/default.ico")};
}

std::string resource_compiler() {
    const char* compiler = std::getenv("ONEFILE_WINDRES");
    // A variable that is set but empty counts as unset.
    return compiler && *compiler ? compiler : "x86_64-w64-mingw32-windres";
}

std::string compile_launcher_resources(const LauncherSettings& settings,
                                       const std::string& original_filename,
                                       const std::string& manifest_path, const std::string& icon,
                                       const std::string& work_directory) {
    write_work_file(work_directory + "/resources.rc", resource_script(settings, original_filename));
    write_work_file(work_directory + "/" + resource_manifest_name, read_resource(manifest_path));
    write_work_file(work_directory + "/" + resource_icon_name, icon);

    // The compiler runs in the work directory on names without a path: it
    // hands its input to the preprocessor through a shell command line, on
    // which a path with quotes would break.
    std::string compiler = resource_compiler();
    std::vector<std::string> arguments = {compiler,     "--input-format=rc", "--output-format=coff",
                                          "-i",         "resources.rc",      "-o",
                                          "resources.o"};
    std::string output;
    int status = run_collecting_output(arguments, work_directory, "the resource compiler", output);
    // The exit status has a meaning only when the process exited by itself, so WIFEXITED is tested
    // first, here and in the message below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return work_directory + "/resources.o";
    std::string how = WIFEXITED(status)
                          ? "exited with status " + std::to_string(WEXITSTATUS(status))
                          : "was ended by signal " + std::to_string(WTERMSIG(status));
    throw PackError(
        "compiling the launcher's resources failed: " + shown_path(compiler) + " " + how, output);
}
