// The child instance's entry into the application module.
#pragma once

// Applies the application's environment and fixed arguments
// (child/application_settings.h), loads application_module_path (its
// directory added to the DLL search) and calls its export "run_code" with
// the launcher's arguments. Does not return:
// the process ends with run_code's result, or with a reported failure.
[[noreturn]] void enter_application_module();
