#include "console/console_streams.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

// What belongs to one standard stream, from the runtime stream to the console
// device that stands in when the stream cannot be reopened at all.
struct StandardStream {
    FILE* stream;
    DWORD handle_id;
    const char* null_mode;
    int descriptor_flags;
    const wchar_t* device;
    const wchar_t* device_mode;
    void (*enable_console_mode)(HANDLE);
};

// Console devices are opened inheritable, so that the child gets them too.
SECURITY_ATTRIBUTES inheritable_attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

bool is_valid_handle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The handle under the stream's descriptor; INVALID_HANDLE_VALUE for a stream
// that has no descriptor.
HANDLE handle_under(FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

HANDLE open_console_device(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable_attributes, OPEN_EXISTING, 0, nullptr);
}

// Adds `required` to the console mode of `handle`, with `terminal` as well
// where the console accepts it. A handle that is no console is left alone.
void add_console_mode(HANDLE handle, DWORD required, DWORD terminal) {
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return;
    mode |= required;
    if (!SetConsoleMode(handle, mode | terminal))
        SetConsoleMode(handle, mode);
}

// Whether the process has a console, or at least somewhere to write to: the
// console of the process that started it, else a valid standard output.
bool decide_has_console() {
    if (AttachConsole(ATTACH_PARENT_PROCESS))
        return true;
    return is_valid_handle(GetStdHandle(STD_OUTPUT_HANDLE));
}

// Gives a stream that has no descriptor one: "NUL" first, then, when the
// process's standard handle is valid, a duplicate of that handle in UTF-8
// text mode on the same descriptor.
//
// The descriptor that wraps the standard handle owns it: closing the
// descriptor closes the handle. So the console mode is set while the handle
// is still open, and the wrapping descriptor is closed only once the stream
// holds its own duplicate; when no duplicate could be made (the stream still
// has no descriptor), the descriptor stays open and the standard handle with
// it, since the process may keep that handle as its standard handle.
void reconnect_stream(const StandardStream& standard) {
    if (_fileno(standard.stream) >= 0)
        return;
    freopen("NUL", standard.null_mode, standard.stream);
    HANDLE handle = GetStdHandle(standard.handle_id);
    if (is_valid_handle(handle)) {
        standard.enable_console_mode(handle);
        int descriptor =
            _open_osfhandle(reinterpret_cast<intptr_t>(handle), standard.descriptor_flags);
        if (descriptor >= 0 && _dup2(descriptor, _fileno(standard.stream)) == 0)
            _close(descriptor);
        _setmode(_fileno(standard.stream), _O_U8TEXT);
    }
    clearerr(standard.stream);
}

// Reopens a stream that is still unconnected on its console device, already
// opened as `device`, and makes `device` the process's standard handle.
void connect_to_console_device(const StandardStream& standard, HANDLE device, bool unbuffered) {
    _wfreopen(standard.device, standard.device_mode, standard.stream);
    if (unbuffered)
        setvbuf(standard.stream, nullptr, _IONBF, 0);
    _setmode(_fileno(standard.stream), _O_U8TEXT);
    standard.enable_console_mode(device);
    standard.enable_console_mode(handle_under(standard.stream));
    SetStdHandle(standard.handle_id, device);
}

// Output and error: unbuffered, on the console device if still unconnected;
// the standard handle becomes the handle under the stream.
void settle_output_stream(const StandardStream& standard, bool unconnected) {
    if (unconnected) {
        connect_to_console_device(standard, open_console_device(standard.device), true);
        return;
    }
    setvbuf(standard.stream, nullptr, _IONBF, 0);
    SetStdHandle(standard.handle_id, handle_under(standard.stream));
}

// Input: on the console's input buffer if still unconnected, unless that
// buffer reports ENABLE_AUTO_POSITION (0x100), in which case input stays as
// it is. Buffering is left unchanged.
void settle_input_stream(const StandardStream& standard, bool unconnected) {
    if (!unconnected) {
        SetStdHandle(standard.handle_id, handle_under(standard.stream));
        return;
    }
    HANDLE device = open_console_device(standard.device);
    DWORD mode = 0;
    GetConsoleMode(device, &mode);
    if ((mode & ENABLE_AUTO_POSITION) != 0)
        return;
    connect_to_console_device(standard, device, false);
}

} // namespace

void setup_console_streams() {
    const StandardStream output = {
        stdout, STD_OUTPUT_HANDLE,         "w", _O_WRONLY | _O_TEXT, L"CONOUT$",
        L"wb",  enable_output_console_mode};
    const StandardStream error = {
        stderr, STD_ERROR_HANDLE,          "w", _O_WRONLY | _O_TEXT, L"CONOUT$",
        L"wb",  enable_output_console_mode};
    const StandardStream input = {
        stdin, STD_INPUT_HANDLE,         "r", _O_RDONLY | _O_TEXT, L"CONIN$",
        L"rb", enable_input_console_mode};

    bool stdout_unconnected = false;
    bool stderr_unconnected = false;
    bool stdin_unconnected = false;
    if (decide_has_console()) {
        reconnect_stream(output);
        reconnect_stream(error);
        reconnect_stream(input);
        // Every stream without a descriptor was just reopened on "NUL"; one
        // that still has none could not even be reopened.
        stdout_unconnected = _fileno(stdout) < 0;
        stderr_unconnected = _fileno(stderr) < 0;
        stdin_unconnected = _fileno(stdin) < 0;
    }
    settle_output_stream(output, stdout_unconnected);
    settle_output_stream(error, stderr_unconnected);
    settle_input_stream(input, stdin_unconnected);
}

void enable_output_console_mode(HANDLE handle) {
    add_console_mode(handle, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT,
                     ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void enable_input_console_mode(HANDLE handle) {
    add_console_mode(handle, ENABLE_PROCESSED_INPUT, ENABLE_VIRTUAL_TERMINAL_INPUT);
}
