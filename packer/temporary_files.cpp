/*
 * Ties a pack's unfinished files to objects whose destructors remove them. PendingOutput writes
 * under a hidden name beside the output, and the output path is not touched until commit.
 */
#include "packer/temporary_files.h"

#include "packer/host_files.h"
#include "packer/pack_error.h"
#include "packer/platform.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

PrivateDirectory::PrivateDirectory() : path_(utf8_text(make_private_directory())) {}

PrivateDirectory::~PrivateDirectory() {
    std::error_code ignored;
    // The error_code form reports a failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(host_path(path_), ignored);
}

PendingOutput::PendingOutput(const std::string& output_path) : output_path_(output_path) {
    std::filesystem::path output = host_path(output_path);
    // Hidden while it is incomplete, ".exe" at the end as every launcher has.
    std::string hidden_name = "." + utf8_text(output.filename()) + ".";
    std::random_device device;
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hidden_name;
        // 62 is the number of letters and digits without the terminator. "app.exe" may become
        // ".app.exe.k3Zp9Q.exe".
        for (int i = 0; i < 6; ++i)
            name += letters[device() % 62];
        std::filesystem::path candidate = output.parent_path() / host_path(name + ".exe");
        std::FILE* file = create_new_file(candidate);
        if (file != nullptr) {
            std::fclose(file);
            path_ = utf8_text(candidate);
            return;
        }
        // Only a name already in use is worth another try.
        if (errno != EEXIST)
            break;
    }
    throw PackError(with_system_error("cannot create " + shown_path(output_path), errno));
}

PendingOutput::~PendingOutput() {
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(host_path(path_), ignored);
    }
}

void PendingOutput::commit() {
    // Permissions come first, so the output appears already executable. If either call throws,
    // committed_ stays false and the destructor removes the file.
    make_executable(host_path(path_));
    replace_file(host_path(path_), host_path(output_path_));
    committed_ = true;
}
