#include "child/argument_quoting.h"

#include "base/stop_calls.h"

#include <cwchar>

namespace {

// The code units that make an argument need quotation marks.
constexpr wchar_t quote_trigger_set[] = L" \t\n\v\"";

void append_backslashes(CommandLineText* line, size_t count) {
    for (size_t i = 0; i < count; ++i)
        append_command_line_unit(line, L'\\');
}

void append_quoted_form(CommandLineText* line, const wchar_t* argument) {
    append_command_line_unit(line, L'"');
    const wchar_t* position = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*position == L'\\') {
            ++backslashes;
            ++position;
        }
        if (*position == 0) {
            // The closing quotation mark follows.
            append_backslashes(line, 2 * backslashes);
            break;
        }
        // Two backslashes before a quotation mark become five: four stand for the two, the fifth
        // escapes the mark.
        append_backslashes(line, *position == L'"' ? 2 * backslashes + 1 : backslashes);
        append_command_line_unit(line, *position);
        ++position;
    }
    append_command_line_unit(line, L'"');
}

} // namespace

void append_command_line_unit(CommandLineText* line, wchar_t unit) {
    // One unit stays free for the terminator: a capacity of 4 holds 3 units.
    if (line->length + 1 >= line->capacity)
        stop_abnormally();
    line->text[line->length] = unit;
    ++line->length;
    line->text[line->length] = 0;
}

void append_argument_form(CommandLineText* line, const wchar_t* argument) {
    // Without marks an empty argument would vanish from the line.
    if (*argument == 0 || wcspbrk(argument, quote_trigger_set) != nullptr) {
        append_quoted_form(line, argument);
        return;
    }
    for (const wchar_t* unit = argument; *unit != 0; ++unit)
        append_command_line_unit(line, *unit);
}
