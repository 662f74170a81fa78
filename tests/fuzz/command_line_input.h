// The child command line's fuzz inputs and the splitting they are checked
// against, shared by the fuzzer (natively) and the replay test (under Wine,
// where the system's CommandLineToArgvW splits as well). No Win32
// declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The arguments that an input stands for, argument 0 first.
// Byte 0: bit 0 picks argument 0, a module file name without or with a space;
// bits 1 to 5 give a repeat count from 1 to 32. The other bytes are UTF-16LE
// code units (an odd last byte is ignored) in which the unit 0 ends an
// argument; these arguments follow argument 0, repeated that many times, so
// that short inputs reach the command line's limit.
std::vector<std::wstring> arguments_from_input(const uint8_t* data, size_t size);

struct SplitCommandLine {
    std::vector<std::wstring> arguments;
    // A quotation mark that ends quoting stands right before another one:
    // there the system's splitting and the runtime's start-up have differed
    // between versions, so a builder must never write it.
    bool ambiguous = false;
};

// Splits `line` by the rules the child command line is written for.
// Argument 0: from a quotation mark to the next one, else up to the first
// space or tab, backslashes taken as they are. Every further argument ends at
// a space or tab outside quotation marks; 2n backslashes before a quotation
// mark give n backslashes and the mark toggles quoting, 2n+1 give n
// backslashes and a literal quotation mark; other backslashes are literal.
SplitCommandLine split_command_line(const std::wstring& line);
