// What the end-to-end probes (the module and the program) print and must
// see: the lines of their "dump" by name, and the command lines whose
// arguments an application must see exactly, whether it runs as a module or
// as a program.
#pragma once

#include "tests/support/utf8_text.h"

#include <windows.h>

#include <shellapi.h>

#include <map>
#include <string>
#include <vector>

// Lines "name=value" of a probe's dump, by name.
inline std::map<std::string, std::string> parse_dump(const std::string& out) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return values;
}

// Arguments 1 on of the system's own split of the command line `line`, as a
// probe dumps them (a line feed as <LF>).
inline std::vector<std::string> dumped_arguments_after_zero(const std::wstring& line) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    if (split == nullptr)
        return arguments;
    for (int i = 1; i < count; ++i) {
        std::string argument = narrow(split[i]);
        for (size_t at = argument.find('\n'); at != std::string::npos; at = argument.find('\n'))
            argument.replace(at, 1, "<LF>");
        arguments.push_back(argument);
    }
    LocalFree(split);
    return arguments;
}

// Quotes, backslashes, empty arguments in every place, tabs, line feeds,
// characters outside ASCII and outside the BMP. Each follows "demo dump " on
// the launcher's command line.
inline const wchar_t* const argument_lines[] = {
    L"\"two words\" x",
    L"a \"\" b",
    L"\"\"",
    L"\"\" first",
    L"last \"\"",
    L"\"\" \"\" \"\" x \"\" \"\"",
    L"-q -f -o \"\" victim",
    L"report.txt C:\\data\\in.csv",
    L"\"say \\\"hi\\\"\"",
    L"\"C:\\My Files\\\\\"",
    L"a\\\\\\\"b",
    L"\"a\\\\\\\\\\\"b\"",
    L"\"tab\there\" \"new\nline\"",
    L"trailing\\\\",
    L"\"\\\\\\\\\"",
    L"caf\u00e9 \u65e5\u672c\u8a9e \"\U0001F600 x\"",
    L"a&b %PATH% C:\\dir\\",
    L"\"\\\"\" \"\t\"",
};
