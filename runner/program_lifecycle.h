// The program's start, wait and exit code, in a job object that ends every
// process of the program's when the runner's process ends, and the console
// control handler that keeps the runner waiting while the program meets the
// console's events.
#pragma once

// Starts program_path with program_command_line (runner/program_command_line.h)
// in a job that ends its processes when the runner's process ends (a process
// that asks to break away may), with the inherited environment, current
// directory and standard handles; waits for it without a time limit.
// A program that cannot be started, or not in the job: "Error, couldn't launch
// program '<program_path>'" with the system's reason, exit code 2.
// @return the program's exit code, all 32 bits (1 when it cannot be read).
int run_program();
