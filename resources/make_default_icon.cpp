// Draws the launchers' default icon and writes it as an .ico file: a blue
// rounded square carrying a white parcel, at the sizes the Windows shell asks
// for most, each a 32-bit image with alpha stored as PNG (as icons may be
// since Windows Vista, at every size), which keeps them a fifth to a tenth
// of their size as bitmaps: every launcher carries the icon. The drawing is plain arithmetic and
// the PNG data is zlib's at its highest level, so the same program always writes the same bytes.
//
//   onefile-make-icon OUT.ico
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

const int icon_sizes[] = {16, 24, 32, 48, 64};
// Samples per pixel along each axis; their mean gives the edge's coverage.
constexpr int samples = 4;

struct Colour {
    double red, green, blue, alpha; // 0..1, alpha not premultiplied
};

// Distance from (x, y) to a rounded square centred on (0.5, 0.5) with
// half-width `half` and corner radius `radius`; negative inside.
double rounded_square_distance(double x, double y, double half, double radius) {
    double qx = std::fabs(x - 0.5) - half + radius;
    double qy = std::fabs(y - 0.5) - half + radius;
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// The icon at one point of the unit square, y growing downwards.
Colour shade(double x, double y) {
    if (rounded_square_distance(x, y, 0.47, 0.16) > 0)
        return {0, 0, 0, 0};
    // The parcel: a white square with a blue ribbon across it.
    if (rounded_square_distance(x, y, 0.25, 0.04) <= 0) {
        bool ribbon = std::fabs(x - 0.5) < 0.045 || std::fabs(y - 0.42) < 0.045;
        if (ribbon)
            return {0.11, 0.25, 0.56, 1};
        return {0.97, 0.97, 0.99, 1};
    }
    // Background: a vertical gradient from a light to a deep blue.
    double t = y;
    return {0.18 - 0.07 * t, 0.42 - 0.17 * t, 0.84 - 0.28 * t, 1};
}

void put_u16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void put_u32(std::string& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

uint8_t to_byte(double value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

void put_u32_big_endian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift & 0xFF));
}

// A PNG chunk: length, type, data, and the CRC of type and data.
void put_png_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32_big_endian(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    put_u32_big_endian(out, static_cast<uint32_t>(crc));
}

// The rows of `pixels` (RGBA, top-down), each after the PNG filter byte that
// gives it the smallest sum of magnitudes: the usual heuristic.
std::string filter_rows(const std::vector<uint8_t>& pixels, int size) {
    const size_t stride = static_cast<size_t>(size) * 4;
    std::string filtered;
    std::vector<uint8_t> none(stride, 0);
    for (int row = 0; row < size; ++row) {
        const uint8_t* line = &pixels[row * stride];
        const uint8_t* above = row > 0 ? &pixels[(row - 1) * stride] : none.data();
        std::string best;
        long best_cost = -1;
        for (int type = 0; type < 5; ++type) {
            std::string candidate(1, static_cast<char>(type));
            long cost = 0;
            for (size_t i = 0; i < stride; ++i) {
                int left = i >= 4 ? line[i - 4] : 0;
                int up = above[i];
                int corner = i >= 4 ? above[i - 4] : 0;
                int predicted = 0;
                if (type == 1)
                    predicted = left;
                else if (type == 2)
                    predicted = up;
                else if (type == 3)
                    predicted = (left + up) / 2;
                else if (type == 4) {
                    int estimate = left + up - corner;
                    int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up),
                        to_corner = std::abs(estimate - corner);
                    predicted = to_left <= to_up && to_left <= to_corner ? left
                                : to_up <= to_corner                     ? up
                                                                         : corner;
                }
                auto value = static_cast<uint8_t>(line[i] - predicted);
                candidate.push_back(static_cast<char>(value));
                cost += value < 128 ? value : 256 - value;
            }
            if (best_cost < 0 || cost < best_cost) {
                best_cost = cost;
                best = candidate;
            }
        }
        filtered += best;
    }
    return filtered;
}

// An RGBA image (top-down) as a PNG file.
std::string encode_png(const std::vector<uint8_t>& pixels, int size) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32_big_endian(header, static_cast<uint32_t>(size));
    put_u32_big_endian(header, static_cast<uint32_t>(size));
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, deflate, no interlace
    put_png_chunk(png, "IHDR", header);
    std::string rows = filter_rows(pixels, size);
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        std::fprintf(stderr, "onefile-make-icon: zlib failed\n");
        std::exit(1);
    }
    packed.resize(packed_size);
    put_png_chunk(png, "IDAT", packed);
    put_png_chunk(png, "IEND", "");
    return png;
}

// One icon image: the drawing at `size` pixels, as a PNG.
std::string draw_image(int size) {
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(size) * size * 4);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            // Premultiplied sums, so that edge samples blend correctly.
            double red = 0, green = 0, blue = 0, alpha = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    Colour c = shade((column + (sx + 0.5) / samples) / size,
                                     (row + (sy + 0.5) / samples) / size);
                    red += c.red * c.alpha;
                    green += c.green * c.alpha;
                    blue += c.blue * c.alpha;
                    alpha += c.alpha;
                }
            }
            double coverage = alpha / (samples * samples);
            double divisor = alpha > 0 ? alpha : 1;
            pixels.push_back(to_byte(red / divisor));
            pixels.push_back(to_byte(green / divisor));
            pixels.push_back(to_byte(blue / divisor));
            pixels.push_back(to_byte(coverage));
        }
    }
    return encode_png(pixels, size);
}

// The ICONDIR header, one ICONDIRENTRY per image, then the images.
std::string make_icon_file() {
    std::vector<std::string> images;
    for (int size : icon_sizes)
        images.push_back(draw_image(size));

    std::string file;
    put_u16(file, 0); // reserved
    put_u16(file, 1); // type: icon
    put_u16(file, static_cast<unsigned>(images.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        file.push_back(static_cast<char>(icon_sizes[i] & 0xFF)); // 256 would be 0
        file.push_back(static_cast<char>(icon_sizes[i] & 0xFF));
        file.push_back(0); // no palette
        file.push_back(0); // reserved
        put_u16(file, 1);  // planes
        put_u16(file, 32); // bits per pixel
        put_u32(file, static_cast<uint32_t>(images[i].size()));
        put_u32(file, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::string& image : images)
        file += image;
    return file;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: onefile-make-icon OUT.ico\n");
        return 2;
    }
    std::string icon = make_icon_file();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(icon.data(), 1, icon.size(), file) != icon.size() ||
        std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
