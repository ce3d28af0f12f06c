// The job list's texts and the colour arithmetic of its progress bars.
#include "Client/Source/Window/hls_color.h"
#include "Client/Source/Window/job_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatFileSize, UnitsRoundingAndBoundaries) {
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1 KB"},
        {1536, "1.5 KB"},
        {1000000, "976.6 KB"},
        {1023999, "1000 KB"}, // rounds up to 1000 yet stays in KB: the unit is chosen before rounding
        {1024000, "1 MB"},
        {1572864, "1.5 MB"},
        {102400000, "97.7 MB"},
        {1048576000, "1 GB"},
        {2147483648LL, "2 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.size), c.text) << c.size;
}

TEST(ProgressTexts, BarValueIsClampedAndLabelHasOneDecimal) {
    const struct {
        const char* text;
        double percent;
        const char* label;
    } cases[] = {
        {"", 0, "0.0 %"},      {"45.3", 45.3, "45.3 %"}, {"45", 45, "45.0 %"},     {"100", 100, "100.0 %"},
        {"104.5", 100, "100.0 %"}, {"-3", 0, "0.0 %"},   {"abc", 0, "0.0 %"},      {"12abc", 0, "0.0 %"},
        {"nan", 0, "0.0 %"},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ProgressPercent(c.text), c.percent) << c.text;
        EXPECT_EQ(ProgressLabel(ProgressPercent(c.text)), c.label) << c.text;
    }
}

TEST(HlsColor, LightnessStepsOnThe240Scale) {
    // Worked by hand on the 0..240 scale.
    EXPECT_EQ(ColorRGBToHLS({0xA6, 0xCA, 0xF0}).L, 191);
    EXPECT_EQ(ColorRGBToHLS({0xA6, 0xCA, 0xF0}).H, 141);
    EXPECT_EQ(ColorRGBToHLS({0xA6, 0xCA, 0xF0}).S, 171);
    EXPECT_EQ(ColorAdjustLuma({0xA6, 0xCA, 0xF0}, -35), (TRgb{102, 163, 230}));
    EXPECT_EQ(ColorAdjustLuma({0x80, 0x80, 0x80}, -35), (TRgb{90, 90, 90}));
    // Clamped at black and white.
    EXPECT_EQ(ColorAdjustLuma({0x10, 0x00, 0x00}, -35), (TRgb{0, 0, 0}));
    EXPECT_EQ(ColorAdjustLuma({0xF0, 0xF0, 0xF0}, 35), (TRgb{255, 255, 255}));
    // Without a change, colours come back within a step of rounding.
    for (TRgb c : {TRgb{0xFF, 0x99, 0x33}, TRgb{0x66, 0xCC, 0x33}, TRgb{0x00, 0x00, 0x40}, TRgb{0xFF, 0x00, 0x00}}) {
        const TRgb back = ColorHLSToRGB(ColorRGBToHLS(c));
        EXPECT_LE(std::abs(back.R - c.R) + std::abs(back.G - c.G) + std::abs(back.B - c.B), 6);
    }
}

} // namespace
