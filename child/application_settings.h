// The application's fixed settings from the build settings: the arguments
// that a program gets before the user's, and the variables set in its
// environment (format/settings_block_layout.h), each value expanded
// with the setting value variables ({TARGET_DIR} among them).
#pragma once

// Applies the environment list in its order: a set replaces the variable, a
// prepend puts its value and ";" in front of a present, non-empty value and
// sets the value alone otherwise. Then inserts the expanded fixed arguments
// into launcher_argc and launcher_argv after argument 0.
// Needs the final target_directory_path and launcher_argv[0]. A value that
// cannot be expanded: "Error, couldn't runtime expand spec '<value>'." and an
// abnormal stop; a variable that the system refuses to set: exit code 2.
void apply_application_settings();
