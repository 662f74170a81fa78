/*
 * Decodes a PNG held in memory through a chain of WIC objects: factory, stream, decoder, first
 * frame and a converter to 24-bit BGR, whose pixels are then copied out as RGB. Each step runs
 * only if the one before it succeeded, and the first failure leaves its name and HRESULT in
 * `error`. All paths then meet at the same clean-up, where the interfaces are released before COM
 * is uninitialized.
 */
#include "tests/display/system_png_decoder.h"

#include <wincodec.h>

namespace {

// Releases a COM interface at the end of its scope.
template <class Interface> struct Released {
    // Filled through its address by the creating calls. It stays null when a step was never
    // reached, and the destructor then does nothing.
    Interface* pointer = nullptr;
    ~Released() {
        if (pointer != nullptr)
            pointer->Release();
    }
};

std::string failure(const char* step, HRESULT result) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(step) + " failed: " + code;
}

} // namespace

// On failure `image` keeps its former content; on success `error` is left as it was.
bool decode_png_with_system(const std::string& png, RgbImage& image, std::string& error) {
    // A failure here is not fatal: a thread already in another apartment mode can still use COM.
    // The result only decides whether CoUninitialize is due.
    HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool decoded = false;
    {
        // The inner scope ends before CoUninitialize, so no interface outlives COM. The stream
        // reads the bytes of `png` in place, and they outlast it.
        Released<IWICImagingFactory> factory;
        Released<IWICStream> stream;
        Released<IWICBitmapDecoder> decoder;
        Released<IWICBitmapFrameDecode> frame;
        Released<IWICBitmapSource> bgr;
        UINT width = 0, height = 0;
        HRESULT result;
        if (FAILED(result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_PPV_ARGS(&factory.pointer))))
            error = failure("CoCreateInstance(WICImagingFactory)", result);
        else if (FAILED(result = factory.pointer->CreateStream(&stream.pointer)) ||
                 FAILED(result = stream.pointer->InitializeFromMemory(
                            reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                            static_cast<DWORD>(png.size()))))
            error = failure("the memory stream", result);
        else if (FAILED(result = factory.pointer->CreateDecoderFromStream(
                            stream.pointer, nullptr, WICDecodeMetadataCacheOnDemand,
                            &decoder.pointer)))
            error = failure("CreateDecoderFromStream", result);
        else if (FAILED(result = decoder.pointer->GetFrame(0, &frame.pointer)))
            error = failure("GetFrame", result);
        else if (FAILED(result = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.pointer,
                                                        &bgr.pointer)))
            error = failure("WICConvertBitmapSource", result);
        else if (FAILED(result = bgr.pointer->GetSize(&width, &height)))
            error = failure("GetSize", result);
        else {
            // Rows are packed without padding, so the stride is width * 3: 9 bytes for a width of
            // 3.
            std::vector<uint8_t> pixels(size_t{width} * height * 3);
            if (FAILED(result = bgr.pointer->CopyPixels(
                           nullptr, width * 3, static_cast<UINT>(pixels.size()), pixels.data()))) {
                error = failure("CopyPixels", result);
            } else {
                image.width = width;
                image.height = height;
                image.rgb.resize(pixels.size());
                // Blue comes first in the decoder's output, so the outer two bytes of each pixel
                // change places.
                for (size_t i = 0; i < pixels.size(); i += 3) {
                    image.rgb[i] = pixels[i + 2];
                    image.rgb[i + 1] = pixels[i + 1];
                    image.rgb[i + 2] = pixels[i];
                }
                decoded = true;
            }
        }
    }
    if (SUCCEEDED(initialized))
        CoUninitialize();
    return decoded;
}
