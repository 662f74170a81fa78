// The names of per-run target directories: the shape of the last component
// of a target directory template, in which each per-run variable stands for
// the values it can take ({PID}, {TIME} and {TIME_US} decimal digits,
// {RANDOM} the random tag's alphabet and length), the build's constant
// variables for their values, and the literal text for itself, case ignored
// as the file system ignores it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t run_name_piece_capacity = 64;

enum class RunNamePieceKind { literal, pid, time, time_us, random };

struct RunNamePiece {
    RunNamePieceKind kind;
    // A literal's text (within the template or a build setting).
    const wchar_t* text;
    size_t length;
};

struct RunNameShape {
    RunNamePiece pieces[run_name_piece_capacity];
    size_t count;
    bool has_pid;
};

// Reads the shape of the last component of `template_text` (the text after
// its last separator outside a variable reference) into `shape`.
// @return false when that component has no shape to look for: no per-run
//         variable, a variable whose value may hold a separator or differs
//         between launchers ({TEMP}, {PROGRAM}, the folders), an unknown
//         name, or more pieces than the shape holds.
bool read_run_name_shape(const wchar_t* template_text, RunNameShape& shape);

struct RunNameMatch {
    bool matches;
    // The process id that the name carries, where the shape has {PID} (every
    // {PID} of the name the same digits).
    uint32_t pid;
};

// Whether the `length` code units at `name` have the shape.
RunNameMatch match_run_name(const RunNameShape& shape, const wchar_t* name, size_t length);
