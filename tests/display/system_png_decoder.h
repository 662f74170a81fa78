// PNG files read by the system's own decoder (Windows Imaging Component), not
// by code of ours: what an image viewer would show of them.
#pragma once

#include "tests/support/display.h"

#include <string>

// The pixels of the PNG file `png`; false, with the reason in `error`, when
// the decoder refuses it.
bool decode_png_with_system(const std::string& png, RgbImage& image, std::string& error);
