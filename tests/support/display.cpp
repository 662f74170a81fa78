#include "tests/support/display.h"

#include "tests/support/process.h"

#include <winsock2.h>

#include <array>

namespace {

// The longest wait for the end of the window list's output.
constexpr DWORD window_list_limit_ms = 30000;

// A connected pair of loopback TCP sockets; both INVALID_SOCKET on failure.
struct SocketPair {
    SOCKET reader = INVALID_SOCKET;
    SOCKET writer = INVALID_SOCKET;
};

SocketPair connected_sockets() {
    SocketPair pair;
    SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (listener == INVALID_SOCKET)
        return pair;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // Without WSA_FLAG_OVERLAPPED: a Windows program may write to it as
        // to a file.
        pair.writer = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
        if (pair.writer != INVALID_SOCKET &&
            connect(pair.writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            pair.reader = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    if (pair.reader == INVALID_SOCKET && pair.writer != INVALID_SOCKET) {
        closesocket(pair.writer);
        pair.writer = INVALID_SOCKET;
    }
    return pair;
}

// Runs `command` with its standard output on a socket and returns what it
// wrote there until it closed it.
//
// Wine quirk: Wine starts a Unix program (a command line naming one by its
// Z:\ path) detached, without a process handle (CreateProcessW succeeds with
// hProcess NULL), and connects its standard output only to a handle that has a
// Unix descriptor: a file or a socket, not a pipe (a program writing to a pipe
// writes nowhere), and to nothing at all when it is started with
// CREATE_NO_WINDOW. A socket it is, and the end of its output is the end of
// the program. Wine hands it the descriptors itself: the handles need not be
// inheritable, so that no program that the test starts meanwhile inherits the
// socket and holds its end open.
std::optional<std::string> run_for_output(const std::wstring& command, std::string* error) {
    auto fail = [error](const std::string& reason) -> std::optional<std::string> {
        if (error != nullptr)
            *error = reason;
        return std::nullopt;
    };
    WSADATA winsock = {};
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return fail("WSAStartup failed");
    std::optional<std::string> result;
    SocketPair sockets = connected_sockets();
    if (sockets.reader == INVALID_SOCKET) {
        result = fail("no loopback socket pair: error " + std::to_string(WSAGetLastError()));
        WSACleanup();
        return result;
    }
    DWORD limit = window_list_limit_ms;
    setsockopt(sockets.reader, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);

    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = reinterpret_cast<HANDLE>(sockets.writer);
    startup.hStdError = reinterpret_cast<HANDLE>(sockets.writer);
    PROCESS_INFORMATION process = {};
    std::wstring line = command;
    BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process);
    DWORD create_error = GetLastError();
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    closesocket(sockets.writer);
    if (!created) {
        result =
            fail("cannot start " + narrow(command) + ": error " + std::to_string(create_error));
    } else {
        if (process.hThread != nullptr)
            CloseHandle(process.hThread);
        std::string output;
        std::array<char, 4096> buffer;
        int got = 0;
        while ((got = recv(sockets.reader, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0)
            output.append(buffer.data(), static_cast<size_t>(got));
        if (got < 0)
            result = fail(narrow(command) + " did not end its output: error " +
                          std::to_string(WSAGetLastError()));
        else if (output.empty())
            result = fail(narrow(command) + " printed nothing");
        else
            result = std::move(output);
        if (process.hProcess != nullptr) {
            WaitForSingleObject(process.hProcess, window_list_limit_ms);
            CloseHandle(process.hProcess);
        }
    }
    closesocket(sockets.reader);
    WSACleanup();
    return result;
}

// The CRC-32 of PNG chunks (ISO 3309, reflected polynomial 0xEDB88320).
class Crc32 {
  public:
    Crc32() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table_[n] = c;
        }
    }
    uint32_t of(const std::string& bytes, size_t from) const {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = from; i < bytes.size(); ++i)
            c = table_[(c ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    }

  private:
    std::array<uint32_t, 256> table_;
};

// The Adler-32 of a zlib stream's uncompressed data.
class Adler32 {
  public:
    void add(const uint8_t* bytes, size_t size) {
        // 5552 bytes at most between the reductions keep b below 2^32.
        while (size > 0) {
            size_t run = size < 5552 ? size : 5552;
            for (size_t i = 0; i < run; ++i) {
                a_ += bytes[i];
                b_ += a_;
            }
            a_ %= 65521;
            b_ %= 65521;
            bytes += run;
            size -= run;
        }
    }
    uint32_t value() const { return (b_ << 16) | a_; }

  private:
    uint32_t a_ = 1;
    uint32_t b_ = 0;
};

void put_big_endian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_chunk(std::string& out, const char* type, const std::string& data, const Crc32& crc) {
    put_big_endian(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.append(type, 4);
    out += data;
    put_big_endian(out, crc.of(out, start));
}

// The rows as zlib data: each row's filter byte (0, none) and pixels, in
// stored deflate blocks of at most 65535 bytes.
std::string zlib_rows(const RgbImage& image) {
    size_t row_bytes = static_cast<size_t>(image.width) * 3;
    std::string raw;
    raw.reserve((row_bytes + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(image.rgb.data()) + y * row_bytes, row_bytes);
    }
    std::string out = {'\x78', '\x01'}; // deflate, 32 KiB window, no dictionary
    size_t at = 0;
    do {
        size_t size = raw.size() - at < 65535 ? raw.size() - at : 65535;
        bool last = at + size == raw.size();
        out.push_back(last ? 1 : 0); // BFINAL, BTYPE 00 (stored)
        uint16_t length = static_cast<uint16_t>(size);
        uint16_t complement = static_cast<uint16_t>(~length);
        out.push_back(static_cast<char>(length & 0xFF));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(complement & 0xFF));
        out.push_back(static_cast<char>(complement >> 8));
        out.append(raw, at, size);
        at += size;
    } while (at < raw.size());
    Adler32 adler;
    adler.add(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    put_big_endian(out, adler.value());
    return out;
}

} // namespace

bool test_display_missing() {
    return environment_text(L"ONEFILE_TEST_DISPLAY") == L"none";
}

std::optional<std::string> x_server_window_list(std::string* error) {
    std::wstring command = environment_text(L"ONEFILE_X_WINDOW_LIST");
    if (command.empty()) {
        if (error != nullptr)
            *error = "no X server (ONEFILE_X_WINDOW_LIST is not set)";
        return std::nullopt;
    }
    return run_for_output(command, error);
}

bool capture_window(HWND window, RgbImage& image) {
    RECT rect = {};
    if (!GetWindowRect(window, &rect) || rect.right <= rect.left || rect.bottom <= rect.top)
        return false;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (memory != nullptr && bitmap != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top,
                        SRCCOPY | CAPTUREBLT) != FALSE;
        GdiFlush();
        SelectObject(memory, previous);
    }
    if (copied) {
        image.width = static_cast<uint32_t>(width);
        image.height = static_cast<uint32_t>(height);
        image.rgb.resize(image.width * image.height * 3);
        size_t stride = (image.width * 3 + 3) & ~size_t{3};
        const auto* rows = static_cast<const uint8_t*>(bits);
        for (uint32_t y = 0; y < image.height; ++y) {
            const uint8_t* bgr = rows + y * stride;
            uint8_t* rgb = image.rgb.data() + y * image.width * 3;
            for (uint32_t x = 0; x < image.width; ++x) {
                rgb[3 * x] = bgr[3 * x + 2];
                rgb[3 * x + 1] = bgr[3 * x + 1];
                rgb[3 * x + 2] = bgr[3 * x];
            }
        }
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (memory != nullptr)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return copied;
}

std::string encode_png(const RgbImage& image) {
    static const Crc32 crc;
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_big_endian(header, image.width);
    put_big_endian(header, image.height);
    header += {'\x08', '\x02', '\x00', '\x00', '\x00'}; // 8 bits, RGB, deflate, no filter/interlace
    put_chunk(png, "IHDR", header, crc);
    put_chunk(png, "IDAT", zlib_rows(image), crc);
    put_chunk(png, "IEND", "", crc);
    return png;
}

bool save_window_png(HWND window, const std::wstring& path) {
    RgbImage image;
    return capture_window(window, image) && write_file(path, encode_png(image));
}
