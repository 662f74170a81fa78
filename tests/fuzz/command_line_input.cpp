/*
 * Turns fuzz bytes into an argument list and, separately, splits a finished command line back into
 * arguments, so that a caller can compare the two lists. The two functions share no state. The
 * splitter reads argument 0 by a simpler rule of its own, then takes the rest with one cursor that
 * only moves forward.
 */
#include "tests/fuzz/command_line_input.h"

namespace {

const wchar_t* const module_file_names[] = {L"C:\\Apps\\demo.exe",
                                            L"C:\\Program Files\\Demo\\demo.exe"};

bool is_blank(wchar_t unit) {
    return unit == L' ' || unit == L'\t';
}

} // namespace

std::vector<std::wstring> arguments_from_input(const uint8_t* data, size_t size) {
    std::vector<std::wstring> arguments;
    if (size == 0)
        return {module_file_names[0]};
    arguments.push_back(module_file_names[data[0] & 1]);
    // A first byte of 0x07 picks the name with a space and gives 3 + 1 = 4 repeats.
    size_t repeats = ((data[0] >> 1) & 31) + 1;

    // Starting with one empty argument keeps back() valid; a one-byte input thus gives one empty
    // argument per repeat.
    std::vector<std::wstring> listed(1);
    for (size_t i = 1; i + 1 < size; i += 2) {
        wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (unit == 0)
            listed.emplace_back();
        else
            listed.back() += unit;
    }
    for (size_t r = 0; r < repeats; ++r)
        arguments.insert(arguments.end(), listed.begin(), listed.end());
    return arguments;
}

SplitCommandLine split_command_line(const std::wstring& line) {
    SplitCommandLine split;
    size_t at = 0, end = line.size();

    std::wstring first;
    if (at < end && line[at] == L'"') {
        for (++at; at < end && line[at] != L'"'; ++at)
            first += line[at];
        if (at < end)
            ++at;
    } else {
        for (; at < end && !is_blank(line[at]); ++at)
            first += line[at];
    }
    split.arguments.push_back(first);

    for (;;) {
        while (at < end && is_blank(line[at]))
            ++at;
        if (at == end)
            return split;
        std::wstring argument;
        bool quoted = false;
        while (at < end && (quoted || !is_blank(line[at]))) {
            size_t backslashes = 0;
            while (at < end && line[at] == L'\\') {
                ++backslashes;
                ++at;
            }
            if (at < end && line[at] == L'"') {
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument += L'"';
                } else {
                    quoted = !quoted;
                    // In "a""b" the second mark closes quoting right before the third: the line is
                    // flagged, and splitting goes on with the third reopening quoting.
                    if (!quoted && at + 1 < end && line[at + 1] == L'"')
                        split.ambiguous = true;
                }
                ++at;
            } else {
                argument.append(backslashes, L'\\');
                // An unquoted blank after the backslashes is left in place, to end the argument.
                if (at < end && (quoted || !is_blank(line[at]))) {
                    argument += line[at];
                    ++at;
                }
            }
        }
        split.arguments.push_back(argument);
    }
}
