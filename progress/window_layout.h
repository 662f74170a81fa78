// The progress window's controls and their layout: the launcher's icon, the
// line of text, the system's progress bar and Cancel, in the system's
// message font, sized for the DPI of the monitor that the window is on.
// Standard controls only, so that screen readers and high-contrast themes
// see and draw them as they do any dialog's. Runs on the window's thread.
#pragma once

#include <windows.h>

struct ProgressControls {
    HWND window = nullptr;
    HWND icon = nullptr;
    HWND text = nullptr;
    HWND bar = nullptr;
    HWND button = nullptr;
    HFONT font = nullptr;
    HICON big_icon = nullptr;
    HICON small_icon = nullptr;
};

// The Cancel button's control id: the id that Esc sends as well.
constexpr int progress_cancel_id = IDCANCEL;
// The progress bar's range: the bar's position is the share done of it.
constexpr int progress_bar_range = 10000;

// Makes the calling thread's windows follow the DPI of their monitor, where
// the system can (Windows 10 1607 and later); elsewhere the system scales
// them as it scales the launcher's process.
void use_per_monitor_dpi();

// Creates the hidden top-level window of `class_name` (registered by the
// caller) titled `title`, centred on the work area of the monitor under the
// mouse pointer, with its controls laid out for that monitor's DPI: `text`,
// and a bar that moves without showing a share when `known_total` is false.
// @return false when a window could not be created (what was made is gone).
bool create_progress_controls(ProgressControls& controls, const wchar_t* class_name,
                              const wchar_t* title, const wchar_t* text, bool known_total);

// Sizes the font, the icons and every control for `dpi`. The window's outer
// rectangle is placed at `suggested` (WM_DPICHANGED's) when given, else
// centred on its monitor's work area.
void lay_out_progress_controls(ProgressControls& controls, UINT dpi, const RECT* suggested);

// Destroys the window and frees the font and the icons.
void destroy_progress_controls(ProgressControls& controls);
