#include "packer/temporary_files.h"

#include "packer/pack_error.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

PrivateDirectory::PrivateDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/onefile-pack.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw PackError(with_system_error("cannot create a temporary directory in " +
                                              shown_path(pattern.substr(0, pattern.rfind('/'))),
                                          errno));
    path_ = buffer.data();
}

PrivateDirectory::~PrivateDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

PendingOutput::PendingOutput(const std::string& output_path) : output_path_(output_path) {
    size_t slash = output_path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : output_path.substr(0, slash + 1);
    std::string file_name =
        slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    // Hidden while it is incomplete; ".exe" at the end because the compiler
    // driver would otherwise append it.
    std::string pattern =
        directory + (slash == std::string::npos ? "/." : ".") + file_name + ".XXXXXX.exe";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int descriptor = mkstemps(buffer.data(), 4);
    if (descriptor < 0)
        throw PackError(with_system_error("cannot create " + shown_path(output_path), errno));
    close(descriptor);
    path_ = buffer.data();
}

PendingOutput::~PendingOutput() {
    if (!committed_)
        unlink(path_.c_str());
}

void PendingOutput::commit() {
    mode_t mask = umask(0);
    umask(mask);
    chmod(path_.c_str(), 0777 & ~mask);
    if (std::rename(path_.c_str(), output_path_.c_str()) != 0)
        throw PackError(with_system_error("cannot create " + shown_path(output_path_), errno));
    committed_ = true;
}
