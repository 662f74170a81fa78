/*
 * Joins the quoted program and arguments in a static buffer that calls share, so they must not
 * overlap; the caller gets a copy.
 */
#include "tests/support/command_line_of.h"

#include "child/argument_quoting.h"

std::wstring command_line_of(const wchar_t* program, int count, wchar_t** arguments) {
    static wchar_t text[32768];
    CommandLineText line{text, 32768, 0};
    text[0] = L'\0';
    append_argument_form(&line, program);
    for (int i = 0; i < count; ++i) {
        append_command_line_unit(&line, L' ');
        append_argument_form(&line, arguments[i]);
    }
    return text;
}
