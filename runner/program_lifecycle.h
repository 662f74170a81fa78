// The program's start, wait and exit code, in a job object that ends every
// process of the program's when the runner's process ends, and the console
// control handler that keeps the runner waiting while the program meets the
// console's events.
#pragma once

#include <windows.h>

#include <cstdint>

// A program started in its job: both handles the caller's, to keep open for
// as long as the program may run (closing the job's ends what is left of
// the program's processes).
struct StartedProgram {
    HANDLE process;
    HANDLE job;
};

// Starts program_path with program_command_line (runner/program_command_line.h)
// in a new job that ends its processes when its handle is closed, at the
// latest when the calling process ends (a process that asks to break away
// may stay), with the inherited environment, current directory and standard
// handles and the console rules of run_program. Reports nothing.
// @return 0 with `started` filled; otherwise the system's error code, and
//         nothing of the start is left.
uint32_t start_program(StartedProgram* started);

// Starts program_path with program_command_line (runner/program_command_line.h)
// in a job that ends its processes when the runner's process ends (a process
// that asks to break away may), with the inherited environment, current
// directory and standard handles; waits for it without a time limit.
// A program that cannot be started, or not in the job: "Error, couldn't launch
// program '<program_path>'" with the system's reason, exit code 2.
// @return the program's exit code, all 32 bits (1 when it cannot be read).
int run_program();
