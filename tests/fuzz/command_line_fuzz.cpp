// Fuzz target: the quoting of the child command line
// (child/argument_quoting.cpp), assembled as the launcher assembles it:
// argument 0, then every argument after a space. The input is read by
// arguments_from_input.
//
// Checks: split by the rules the builder targets (split_command_line), the
// line gives every argument back, empty ones included, and it never holds
// a construct on which the system's splitters differ. The line is also built
// in a much larger buffer: the launcher's buffer of 32768 code units makes an
// abnormal stop exactly when that text is longer than 32767 code units, and
// otherwise holds the same text.
#include "child/argument_quoting.h"
#include "tests/fuzz/command_line_input.h"
#include "tests/fuzz/fuzz_stops.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t launcher_capacity = 32768;
constexpr size_t roomy_capacity = 1 << 19;

wchar_t launcher_line[launcher_capacity];
wchar_t roomy_line[roomy_capacity];

void require(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "command_line_fuzz: %s\n", what);
    std::abort();
}

// @return false at an abnormal stop.
bool build_line(CommandLineText* line, const std::vector<std::wstring>& arguments) {
    line->text[0] = 0;
    line->length = 0;
    try {
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (i > 0)
                append_command_line_unit(line, L' ');
            append_argument_form(line, arguments[i].c_str());
        }
    } catch (const LauncherStop& stop) {
        require(stop.kind == StopKind::abnormal_stop, "a stop other than the abnormal stop");
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::wstring> arguments = arguments_from_input(data, size);

    CommandLineText roomy = {roomy_line, roomy_capacity, 0};
    if (!build_line(&roomy, arguments))
        return 0; // beyond what this harness can hold
    std::wstring text(roomy_line, roomy.length);
    require(text.size() == std::char_traits<wchar_t>::length(roomy_line),
            "the length disagrees with the terminator");

    SplitCommandLine split = split_command_line(text);
    require(!split.ambiguous, "a quotation mark ends quoting right before another one");
    require(split.arguments == arguments, "the line does not split into the arguments");

    CommandLineText launcher = {launcher_line, launcher_capacity, 0};
    bool fits = build_line(&launcher, arguments);
    require(fits == (text.size() <= launcher_capacity - 1),
            "the launcher's buffer stops otherwise than at 32767 code units");
    if (fits)
        require(std::wstring(launcher_line, launcher.length) == text,
                "the launcher's buffer holds another text");
    else
        require(launcher.length == launcher_capacity - 1, "a stop before the buffer was full");
    return 0;
}
