// How a pack fails: one exception type carrying the line the user sees. The
// command-line entry prints it; owners of temporaries clean up as it passes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

class PackError : public std::runtime_error {
  public:
    // `message` is one line without the "onefile-pack: error: " prefix;
    // `details` (a tool's output, say) is printed after it as it stands.
    explicit PackError(const std::string& message, std::string details = {})
        : std::runtime_error(message), details_(std::move(details)) {}
    const std::string& details() const { return details_; }

  private:
    std::string details_;
};

// `what`, a colon and the system's text for `error_number`.
std::string with_system_error(const std::string& what, int error_number);

// `path` in single quotes for a message; control bytes and bytes that are not
// part of a UTF-8 sequence appear as \xNN so that the line stays one line.
std::string shown_path(std::string_view path);
