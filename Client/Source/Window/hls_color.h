// Colours in hue, lightness and saturation on the 0..240 scale of the
// desktop's colour dialogs, and the darker shade of a colour that the job
// list uses for the frames of its progress bars.
#pragma once

#include <cstdint>

struct TRgb {
    uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

struct THls {
    int H = 0, L = 0, S = 0; // each 0..240
};

THls ColorRGBToHLS(TRgb c);
TRgb ColorHLSToRGB(THls c);
// The colour with its lightness changed by delta (clamped to 0..240).
TRgb ColorAdjustLuma(TRgb c, int delta);
