// Environment changes that a test undoes: the guard remembers the variables
// it is given and puts their old values back when it goes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class EnvironmentGuard {
  public:
    EnvironmentGuard(std::initializer_list<const wchar_t*> names) {
        for (const wchar_t* name : names)
            saved_.emplace_back(name, read(name));
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_)
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    // The variable's value, or nothing when it does not exist.
    static std::optional<std::wstring> read(const wchar_t* name) {
        DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size == 0)
            return std::nullopt;
        std::wstring value(size, L'\0');
        DWORD length = GetEnvironmentVariableW(name, value.data(), size);
        value.resize(length);
        return value;
    }

  private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};
