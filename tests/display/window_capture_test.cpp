// A window of the test's own on the display: its capture holds the pixels it
// painted, the PNG file of it shows them, and under Wine the X server lists it
// by its title while it exists.
#include "tests/display/system_png_decoder.h"
#include "tests/support/display.h"
#include "tests/support/links.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

namespace {

constexpr wchar_t window_title[] = L"onefile display check";
constexpr COLORREF background = RGB(0x20, 0x80, 0xC0);
constexpr COLORREF mark = RGB(0xF0, 0xD0, 0x10);
// The mark's rectangle and a point of the background, in client coordinates.
constexpr RECT mark_rect = {10, 10, 110, 60};
constexpr POINT background_point = {200, 120};

LRESULT CALLBACK paint_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_PAINT)
        return DefWindowProcW(window, message, wparam, lparam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    brush = CreateSolidBrush(mark);
    FillRect(dc, &mark_rect, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
    return 0;
}

void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The colour of `image` at the client point `client` of `window`.
COLORREF pixel_at(const RgbImage& image, HWND window, POINT client) {
    RECT rect;
    GetWindowRect(window, &rect);
    ClientToScreen(window, &client);
    long x = client.x - rect.left, y = client.y - rect.top;
    if (x < 0 || y < 0 || x >= static_cast<long>(image.width) ||
        y >= static_cast<long>(image.height))
        return CLR_INVALID;
    const uint8_t* rgb = image.rgb.data() + (size_t(y) * image.width + size_t(x)) * 3;
    return RGB(rgb[0], rgb[1], rgb[2]);
}

// The mark's corner pixels and their outer neighbours: an image shifted or
// scaled by a pixel shows another colour at one of them.
bool shows_the_painting(const RgbImage& image, HWND window) {
    struct Expected {
        POINT client;
        COLORREF colour;
    };
    const Expected expected[] = {
        {{mark_rect.left, mark_rect.top}, mark},
        {{mark_rect.right - 1, mark_rect.bottom - 1}, mark},
        {{mark_rect.left - 1, mark_rect.top - 1}, background},
        {{mark_rect.right, mark_rect.bottom}, background},
        {background_point, background},
    };
    for (const Expected& point : expected) {
        if (pixel_at(image, window, point.client) != point.colour)
            return false;
    }
    return true;
}

bool lists_the_title(const std::string& list) {
    return list.find("\"" + narrow(window_title) + "\"") != std::string::npos;
}

// Polls `condition` every 50 ms, pumping the window's messages, for at most 10 s.
template <class Condition> bool eventually(Condition condition) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(50)) {
        pump_messages();
        if (condition())
            return true;
    }
    return false;
}

TEST(WindowCapture, HoldsThePaintedPixelsAndTheXServerListsTheWindowWhileItExists) {
    if (test_display_missing())
        GTEST_SKIP() << "no display for windows (the harness has no X server)";
    // Physical pixels: a scaled display would blur the mark's edges.
    SetProcessDPIAware();
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = paint_window;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"OnefileDisplayCheck";
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_NE(RegisterClassW(&window_class), 0) << GetLastError();
    // An odd width: the rows of a 24-bit bitmap then end in padding.
    HWND window = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, window_title,
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 60, 60, 361,
                                  220, nullptr, nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr) << GetLastError();
    UpdateWindow(window);

    RgbImage image;
    EXPECT_TRUE(eventually([&] {
        return capture_window(window, image) && shows_the_painting(image, window);
    })) << "the capture never showed the painted window";
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(image.width, static_cast<uint32_t>(rect.right - rect.left));
    EXPECT_EQ(image.height, static_cast<uint32_t>(rect.bottom - rect.top));

    std::wstring scratch = make_scratch_directory(L"display");
    std::wstring path = scratch + L"\\window.png";
    ASSERT_TRUE(save_window_png(window, path));
    std::string png;
    ASSERT_TRUE(read_file(path, png));
    RgbImage saved;
    std::string error;
    ASSERT_TRUE(decode_png_with_system(png, saved, error)) << error;
    EXPECT_EQ(saved.width, image.width);
    EXPECT_EQ(saved.height, image.height);
    EXPECT_TRUE(shows_the_painting(saved, window)) << "the PNG file does not show the window";
    remove_tree(scratch);

    if (running_on_wine()) {
        std::optional<std::string> list = x_server_window_list(&error);
        ASSERT_TRUE(list.has_value()) << error;
        EXPECT_TRUE(lists_the_title(*list)) << *list;
    }
    DestroyWindow(window);
    if (running_on_wine()) {
        std::optional<std::string> list;
        EXPECT_TRUE(eventually([&] {
            list = x_server_window_list(&error);
            return list.has_value() && !lists_the_title(*list);
        })) << (list ? *list : error);
    }
    UnregisterClassW(window_class.lpszClassName, window_class.hInstance);
}

} // namespace
