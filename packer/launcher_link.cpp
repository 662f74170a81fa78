#include "packer/launcher_link.h"

#include "packer/pack_error.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

extern char** environ;

namespace {

const char* const launcher_libraries[] = {"libonefile_launcher.a", "libonefile_format.a",
                                          "libzstd.a", "libshell32_delay.a"};

std::string own_executable_path() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0 || static_cast<size_t>(length) >= buffer.size())
        throw PackError(with_system_error("cannot find the path of onefile-pack", errno));
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string parent_directory(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

} // namespace

int run_collecting_output(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& tool, std::string& output) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw PackError(with_system_error("cannot create a pipe", errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    // A program named by a relative path is found from here, not from
    // `directory`.
    std::string program = arguments[0];
    if (!directory.empty() && program.find('/') != std::string::npos && program[0] != '/')
        program = std::filesystem::current_path().string() + "/" + program;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv[0] = const_cast<char*>(program.c_str());
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        throw PackError(
            with_system_error("cannot run " + tool + " " + shown_path(arguments[0]), spawned));
    }

    char buffer[4096];
    for (;;) {
        ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw PackError(with_system_error("cannot wait for " + tool, errno));
    }
    return status;
}

std::string find_launcher_libraries() {
    std::string directory =
        parent_directory(parent_directory(own_executable_path())) + "/lib/onefile";
    for (const char* library : launcher_libraries) {
        std::string path = directory + "/" + library;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            throw PackError("launcher library " + shown_path(path) +
                            " not found (build the Windows launcher with the same output root)");
    }
    return directory;
}

std::string launcher_compiler() {
    const char* compiler = std::getenv("ONEFILE_CXX");
    return compiler && *compiler ? compiler : "x86_64-w64-mingw32-g++-posix";
}

void link_launcher(const std::string& assembly_path, const std::string& resource_object_path,
                   const std::string& library_directory, const std::string& exe_path) {
    std::string compiler = launcher_compiler();
    // The entry wWinMain lies in the launcher library, and only the runtime's
    // start-up code, linked after it, refers to it: it is pulled in by name.
    // Sections start at page boundaries in the file too, so that a loader can
    // map the payload's section from the file instead of reading it into
    // private memory at every start (Wine reads any section whose file offset
    // is not page-aligned: the whole frame, in both instances); this costs
    // under a page of padding per section. shell32 is delay-loaded: the
    // child instance calls it only for a template that names a shell folder,
    // and loading it (with user32 and gdi32) at every start is a large part
    // of a small launcher's start.
    std::vector<std::string> arguments = {compiler,
                                          "-municode",
                                          "-mwindows",
                                          "-static",
                                          "-s",
                                          "-Wl,--no-insert-timestamp",
                                          "-Wl,--file-alignment=0x1000",
                                          "-o",
                                          exe_path,
                                          assembly_path,
                                          resource_object_path,
                                          "-Wl,--undefined=wWinMain",
                                          "-L" + library_directory,
                                          "-lonefile_launcher",
                                          "-lonefile_format",
                                          "-lzstd",
                                          "-lshell32_delay",
                                          "-ldelayimp"};
    std::string output;
    int status = run_collecting_output(arguments, "", "the compiler", output);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    std::string how = WIFEXITED(status)
                          ? "exited with status " + std::to_string(WEXITSTATUS(status))
                          : "was ended by signal " + std::to_string(WTERMSIG(status));
    throw PackError("linking the launcher failed: " + shown_path(compiler) + " " + how, output);
}
