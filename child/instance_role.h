// Instance roles and the environment hand-over between the parent instance,
// the child instance and the packaged application.
#pragma once

// The child role only when "MORVEL_ONEFILE_PARENT" names a running process of
// this very executable file; every failed test gives the parent role, silently.
bool decide_instance_role();

// Parent instance: removes "MORVEL_ONEFILE_START", "MORVEL_ONEFILE_TIME_US" and
// "MORVEL_ONEFILE_RANDOM", sets "MORVEL_ONEFILE_PARENT" to the own process id.
void prepare_hand_over_variables();

// Child instance, once its target directory is named and before the
// application is entered: removes "MORVEL_ONEFILE_PARENT",
// "MORVEL_ONEFILE_START", "MORVEL_ONEFILE_TIME_US" and "MORVEL_ONEFILE_RANDOM".
// A launcher that the application starts (a restart of itself) is then a
// parent instance with a directory of its own, instead of a second child in
// a directory that goes when this run ends. "MORVEL_ONEFILE_DIRECTORY" and
// "MORVEL_ORIGINAL_ARGV0" stay for the application.
void remove_per_run_variables();

// Parent instance: sets "MORVEL_ONEFILE_DIRECTORY" to the launcher's directory
// and "MORVEL_ORIGINAL_ARGV0" to `argument0`.
void publish_launch_variables(const wchar_t* argument0);
