// Attaching the GUI-subsystem process to the console it was started from and
// connecting the standard streams and standard handles (which the child
// inherits).
#pragma once

#include <windows.h>

void setup_console_streams();
// Adds processed output and wrap at end of line (and virtual-terminal
// processing where the console accepts it) to a console output handle.
void enable_output_console_mode(HANDLE handle);
// Adds processed input (and virtual-terminal input where accepted) to a
// console input handle.
void enable_input_console_mode(HANDLE handle);
