// The run sequence: the one fixed order of steps that every launcher process
// goes through, in the parent and in the child role.
#pragma once

// Runs the launcher with the runtime's parsed arguments.
// @return the process's exit code: in the child, what run_code returned; in
//         the parent, the child's exit code (1 when it cannot be read). Every
//         failure ends the process instead of returning.
int run_launcher(int argc, wchar_t** argv);
