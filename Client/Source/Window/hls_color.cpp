/*
 * Converts between 8-bit RGB and integer hue, lightness and saturation on a 0..240 scale. Each
 * division rounds to nearest by adding half the divisor first. ColorAdjustLuma converts to HLS,
 * shifts and clamps the lightness, and converts back.
 */
#include "Client/Source/Window/hls_color.h"

#include <algorithm>

namespace {

constexpr int HLSMAX = 240;
constexpr int RGBMAX = 255;
// The hue of a grey, which has none.
constexpr int UNDEFINED = HLSMAX * 2 / 3;

// A piecewise hue ramp: it rises from n1 to n2 over 0..40, holds n2 up to 120, falls back to n1 by
// 160 and stays there. The hue is wrapped into range once.
int HueToRGB(int n1, int n2, int hue) {
    if (hue < 0) hue += HLSMAX;
    if (hue > HLSMAX) hue -= HLSMAX;
    if (hue < HLSMAX / 6) return n1 + ((n2 - n1) * hue + HLSMAX / 12) / (HLSMAX / 6);
    if (hue < HLSMAX / 2) return n2;
    if (hue < HLSMAX * 2 / 3) return n1 + ((n2 - n1) * (HLSMAX * 2 / 3 - hue) + HLSMAX / 12) / (HLSMAX / 6);
    return n1;
}

uint8_t Channel(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, RGBMAX));
}

} // namespace

THls ColorRGBToHLS(TRgb c) {
    const int r = c.R, g = c.G, b = c.B;
    const int cMax = std::max({r, g, b});
    const int cMin = std::min({r, g, b});
    THls out;
    // Example: pure red (255,0,0) gives L = (255*240+255)/510 = 120 and S = 240. With gDelta =
    // bDelta = 40, H = 0.
    out.L = ((cMax + cMin) * HLSMAX + RGBMAX) / (2 * RGBMAX);
    // This test also guards the divisions below, which need a non-zero d and a non-zero sum.
    if (cMax == cMin) {
        out.S = 0;
        out.H = UNDEFINED;
        return out;
    }
    if (out.L <= HLSMAX / 2)
        out.S = ((cMax - cMin) * HLSMAX + (cMax + cMin) / 2) / (cMax + cMin);
    else
        out.S = ((cMax - cMin) * HLSMAX + (2 * RGBMAX - cMax - cMin) / 2) / (2 * RGBMAX - cMax - cMin);
    const int d = cMax - cMin;
    const int rDelta = ((cMax - r) * (HLSMAX / 6) + d / 2) / d;
    const int gDelta = ((cMax - g) * (HLSMAX / 6) + d / 2) / d;
    const int bDelta = ((cMax - b) * (HLSMAX / 6) + d / 2) / d;
    if (r == cMax)
        out.H = bDelta - gDelta;
    else if (g == cMax)
        out.H = HLSMAX / 3 + rDelta - bDelta;
    else
        out.H = HLSMAX * 2 / 3 + gDelta - rDelta;
    if (out.H < 0) out.H += HLSMAX;
    if (out.H > HLSMAX) out.H -= HLSMAX;
    return out;
}

TRgb ColorHLSToRGB(THls c) {
    if (c.S == 0) {
        const uint8_t v = Channel(c.L * RGBMAX / HLSMAX);
        return {v, v, v};
    }
    // For H 0, L 120, S 240, magic2 is 240 and magic1 is 0. Red's shifted hue of 80 then lands on
    // the plateau and gives 255.
    const int magic2 = c.L <= HLSMAX / 2 ? (c.L * (HLSMAX + c.S) + HLSMAX / 2) / HLSMAX
                                         : c.L + c.S - (c.L * c.S + HLSMAX / 2) / HLSMAX;
    const int magic1 = 2 * c.L - magic2;
    return {Channel((HueToRGB(magic1, magic2, c.H + HLSMAX / 3) * RGBMAX + HLSMAX / 2) / HLSMAX),
            Channel((HueToRGB(magic1, magic2, c.H) * RGBMAX + HLSMAX / 2) / HLSMAX),
            Channel((HueToRGB(magic1, magic2, c.H - HLSMAX / 3) * RGBMAX + HLSMAX / 2) / HLSMAX)};
}

TRgb ColorAdjustLuma(TRgb c, int delta) {
    THls h = ColorRGBToHLS(c);
    h.L = std::clamp(h.L + delta, 0, HLSMAX);
    return ColorHLSToRGB(h);
}
