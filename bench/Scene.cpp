/*
 * Computes the benchmark pictures from formulas alone, so the same size gives the same bytes on
 * every call in a run. MakeScene paints each pixel from back to front: sky or floor, shadows, then
 * spheres. MakePhoto sums smooth waves and noise instead. Both work in double and go through
 * ToByte at the end. WidenScene and RepeatedPixelShare take a finished picture, the one to add low
 * bits, the other to measure how well it suits run encoding.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>

namespace pxr::bench {
namespace {

struct Color {
    double r, g, b;
};

// t is not clamped here: 0 gives a, 1 gives b, and callers keep it between them.
Color Mix(Color a, Color b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Stands in for a random generator: the value depends only on the coordinates, and unsigned
// overflow wraps as intended. The constant added to y keeps (0, 0) from hashing to 0.
uint32_t Hash(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    h ^= h >> 13;
    return h;
}

// Rounds before clamping, so 255.6 becomes 256 and then 255, and -3.2 becomes 0. The limits are
// long to match lround's result, as clamp needs one type.
uint8_t ToByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// An 8-bit RGB picture of that size, its samples 0.
host::Image BlankRgb(int32_t width, int32_t height) {
    host::Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.pixels.resize(image.rowBytes() * static_cast<size_t>(height));
    return image;
}

struct Sphere {
    double cx, cy, radius;  // in pixels
    Color albedo;
};

}  // namespace

host::Image MakeScene(int32_t width, int32_t height) {
    host::Image image = BlankRgb(width, height);

    const double w = width;
    const double h = height;
    // Positions and sizes are fractions of w and h, so the composition scales with the picture.
    const double horizon = 0.42 * h;
    const Sphere spheres[] = {
        {0.30 * w, 0.62 * h, 0.16 * h, {200, 60, 50}},
        {0.62 * w, 0.70 * h, 0.12 * h, {60, 170, 90}},
        {0.80 * w, 0.52 * h, 0.07 * h, {230, 220, 210}},
    };
    // A matte card standing in front of the sky: one flat colour.
    const double cardLeft = 0.06 * w, cardRight = 0.22 * w, cardTop = 0.08 * h, cardBottom = 0.30 * h;
    const Color skyTop{38, 82, 168}, skyHorizon{176, 206, 238};
    const Color tileLight{214, 204, 186}, tileDark{72, 64, 58}, fog{176, 206, 238};
    // Light from the upper left, towards the viewer.
    const double lx = -0.5, ly = -0.6, lz = 0.62;

    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.rowBytes();
        const double py = y + 0.5;
        for (int32_t x = 0; x < width; ++x) {
            const double px = x + 0.5;
            Color c;
            if (py < horizon) {
                // The sky depends on py alone, so its pixels along a row are equal and form runs.
                c = Mix(skyTop, skyHorizon, py / horizon);
                if (px >= cardLeft && px < cardRight && py >= cardTop && py < cardBottom) c = {236, 186, 64};
            } else {
                // Floor: a perspective checkerboard that fades into the fog.
                const double depth = (0.12 * h) / (py - horizon + 1.0);
                // Dividing by the distance below the horizon gives the perspective. At h = 100,
                // depth falls from 8 in the first floor row to about 0.2 in the last; the added
                // 1.0 keeps the divisor from nearing zero.
                const double u = (px - 0.5 * w) * depth / (0.08 * w);
                // The parity of the two cell numbers picks the colour. floor matters because u is
                // negative left of the centre: truncation would merge the cells on both sides of 0
                // into one of double width.
                const bool light = ((static_cast<int64_t>(std::floor(u)) + static_cast<int64_t>(std::floor(depth * 8.0))) & 1) != 0;
                c = light ? tileLight : tileDark;
                if (light) {
                    // Stone grain on the light tiles.
                    const double grain = static_cast<double>(Hash(x, y) & 7) - 3.5;
                    c = {c.r + grain, c.g + grain, c.b + grain};
                }
                // Fog is complete once depth passes about 2.86, which hides the checks where they
                // grow too fine near the horizon.
                c = Mix(c, fog, std::min(1.0, depth * 0.35));
                // Soft shadows under the spheres.
                for (const Sphere& s : spheres) {
                    // Each shadow is a flat ellipse, centred 0.4 radius left of the sphere's
                    // centre and 0.9 radius below it; d reaches 1 at its rim.
                    const double dx = (px - s.cx + 0.4 * s.radius) / (1.1 * s.radius);
                    const double dy = (py - (s.cy + 0.9 * s.radius)) / (0.25 * s.radius);
                    const double d = dx * dx + dy * dy;
                    // Full strength up to d = 2/3, then fading to nothing at the rim: d = 0.8
                    // gives 0.6.
                    if (d < 1.0) c = Mix(c, {c.r * 0.45, c.g * 0.45, c.b * 0.5}, std::min(1.0, (1.0 - d) * 3.0));
                }
            }
            // Spheres, shaded, with one pixel of edge smoothing.
            for (const Sphere& s : spheres) {
                const double dx = px - s.cx, dy = py - s.cy;
                const double dist = std::sqrt(dx * dx + dy * dy);
                // For a radius of 16, a distance of 15.5 gives 1, 16 gives 0.5 and 16.5 gives 0.
                const double coverage = std::clamp(s.radius - dist + 0.5, 0.0, 1.0);
                if (coverage <= 0.0) continue;
                const double nx = dx / s.radius, ny = dy / s.radius;
                // Smoothed edge pixels can lie just outside the radius, where the difference turns
                // negative; max keeps the root defined.
                const double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
                const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
                // The half vector between the light and a viewer along z. The high power below
                // keeps the highlight small.
                const double hx = lx, hy = ly, hz = lz + 1.0;
                const double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
                const double specular = std::pow(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hl), 60.0);
                const double ambient = 0.18;
                const Color lit{s.albedo.r * (ambient + diffuse) + 255 * specular, s.albedo.g * (ambient + diffuse) + 255 * specular,
                                s.albedo.b * (ambient + diffuse) + 255 * specular};
                // Later spheres cover earlier ones. Highlights may exceed 255 here; ToByte cuts
                // them off.
                c = Mix(c, lit, coverage);
            }
            row[3 * x] = ToByte(c.r);
            row[3 * x + 1] = ToByte(c.g);
            row[3 * x + 2] = ToByte(c.b);
        }
    }
    return image;
}

std::vector<uint16_t> WidenScene(const host::Image& image, bool fineDetail) {
    std::vector<uint16_t> wide(image.pixels.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        // Three low bits are added below each byte: 200 becomes 1606 without fine detail (1600
        // plus 200 >> 5), or 1600 to 1607 with it. The hash takes the sample's index, so equal
        // neighbours can come out different.
        const uint32_t low = fineDetail ? Hash(static_cast<uint32_t>(i), 17) & 7 : image.pixels[i] >> 5;
        wide[i] = static_cast<uint16_t>((image.pixels[i] << 3) | low);
    }
    return wide;
}

double RepeatedPixelShare(const host::Image& image) {
    const size_t channels = static_cast<size_t>(image.channels);
    size_t repeated = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.rowBytes();
        for (int32_t x = 1; x < image.width; ++x) {
            // A row's first pixel has no left neighbour and is not counted, yet the division
            // includes it: a flat picture 4 pixels wide gives 0.75.
            if (std::equal(row + x * channels, row + (x + 1) * channels, row + (x - 1) * channels)) ++repeated;
        }
    }
    return static_cast<double>(repeated) / (static_cast<double>(image.width) * image.height);
}

host::Image MakePhoto(int32_t width, int32_t height) {
    host::Image image = BlankRgb(width, height);
    const double w = width, h = height;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.rowBytes();
        const double v = y / h;
        for (int32_t x = 0; x < width; ++x) {
            const double u = x / w;
            // Light over the frame, a few broad shapes, a finer texture.
            const double light = 0.55 + 0.35 * std::sin(3.1 * u + 1.3) * std::cos(2.3 * v - 0.4);
            const double shape = std::sin(11.0 * u + 7.0 * v) * std::cos(9.0 * v - 5.0 * u * u);
            const double texture = std::sin(0.21 * x + 0.05 * y) * std::sin(0.17 * y - 0.03 * x);
            const uint32_t n = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            // Noise of about ±3 levels, a triangle of three uniform bytes.
            const auto noise = [n](int shift) {
                // Two three-bit fields add up to 0 to 14; less 7 and scaled, that is -3.15 to
                // 3.15, with values near 0 the likeliest. The shifts 0, 8 and 16 give each channel
                // bits of its own.
                return (static_cast<double>((n >> shift) & 7) + static_cast<double>((n >> (shift + 3)) & 7) - 7.0) * 0.45;
            };
            const double base = 255.0 * light;
            row[3 * x + 0] = ToByte(base * (0.85 + 0.15 * shape) + 18.0 * texture + noise(0));
            row[3 * x + 1] = ToByte(base * (0.75 + 0.10 * shape) + 12.0 * texture + noise(8));
            row[3 * x + 2] = ToByte(base * (0.55 + 0.25 * u) - 10.0 * shape + 8.0 * texture + noise(16));
        }
    }
    return image;
}

}  // namespace pxr::bench
