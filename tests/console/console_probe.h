// What console_probe writes through the standard streams, for the tests that
// start it to compare with.
#pragma once

// Written directly to standard output and then to standard error.
constexpr wchar_t probe_output_text[] = L"probe caf\u00e9 \u20ac\n";
// Reported last, through fatal_expand_error, on standard error.
constexpr wchar_t probe_template[] = L"{caf\u00e9 \u20ac}";
