/*
 * Runs a program as a child process and hands back its exit code and output, beside the file
 * helpers that tests use to set up inputs and read results. The child's output goes to two files
 * in a scratch directory of the run's own, which are read after the child has ended, so a large
 * output cannot block it as a full pipe would. run_in_scratch builds on run_program by adding the
 * program name and a TMPDIR. Setup failures are thrown as exceptions, while a program that fails
 * is reported through its exit code.
 */
#include "tests/host/host_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Inherited entries whose name matches a change are dropped and the changes go at the end, so a
// changed name does not keep its old value: TMPDIR=/tmp with the change TMPDIR=/s/tmp leaves just
// the latter.
std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** variable = environ; *variable; ++variable) {
        std::string entry = *variable;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
            return c.substr(0, c.find('=')) == name;
        });
        if (!replaced)
            result.push_back(entry);
    }
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

std::string make_temporary_directory() {
    std::string pattern = ::testing::TempDir() + "onefile-host-test.XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return fs::canonical(buffer.data()).string();
}

} // namespace

ProgramResult run_program(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::vector<std::string>& environment) {
    ScratchDirectory capture;
    std::string out_path = capture.at("out");
    std::string err_path = capture.at("err");
    std::vector<std::string> variables = changed_environment(environment);
    // argv and envp borrow the storage of the strings in arguments and variables, which must stay
    // alive and unchanged until the child has called execvpe.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // Both arrays end with a null pointer, which is how the exec call finds their end.
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child leaves through _exit, so it does not run the exit handlers or flush the stdio
        // buffers it inherited from the test process. Status 126 stands for a failed setup, 127
        // for a program that could not be started.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(directory.c_str()) != 0)
            _exit(126);
        // Runs after chdir, so a program path that has a slash but is relative is resolved against
        // the given directory.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ProgramResult result;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        throw std::runtime_error("cannot run " + arguments[0]);
    // WEXITSTATUS has a meaning just for a normal exit; a child ended by a signal gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

ScratchDirectory::ScratchDirectory() : path_(make_temporary_directory()) {}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The overload with an error code is used because an exception must not leave a destructor.
    fs::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary);
    file << content;
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void make_directories(const std::string& path) {
    fs::create_directories(path);
}

void make_symlink(const std::string& target, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The target is stored as text and need not exist; a relative one is resolved from the
    // directory that holds the link.
    if (symlink(target.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot create the link " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> paths;
    // Directories are listed as entries of their own. The iteration order is unspecified, so the
    // sort below is what makes two listings comparable.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        paths.push_back(entry.path().lexically_relative(root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

ProgramResult run_in_scratch(const ScratchDirectory& scratch, const std::string& program,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The directory tmp/ is named here, not created.
    std::vector<std::string> variables = {"TMPDIR=" + scratch.at("tmp")};
    variables.insert(variables.end(), environment.begin(), environment.end());
    return run_program(command, scratch.path(), variables);
}
