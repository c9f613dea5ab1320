#include "plan/job_colours.h"

#include <cmath>
#include <cstdio>

namespace plan {

namespace {

constexpr double kGoldenAngle = 137.50776405;
constexpr double kLightness[3] = {0.50, 0.66, 0.38};
constexpr double kSaturation = 0.62;

// One channel of HSL to RGB, from 0 to 1.
double channel(double hue, double lightness, double offset) {
    double k = std::fmod(offset + hue / 30.0, 12.0);
    double a = kSaturation * std::fmin(lightness, 1 - lightness);
    return lightness - a * std::fmax(-1.0, std::fmin(std::fmin(k - 3, 9 - k), 1.0));
}

// The relative luminance of WCAG 2 of a channel from 0 to 1.
double linear(double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }

}  // namespace

JobColour jobColour(int number) {
    unsigned turn = static_cast<unsigned>(number < 0 ? -number : number);
    double hue = std::fmod(turn * kGoldenAngle, 360.0);
    double lightness = kLightness[turn % 3];
    double red = channel(hue, lightness, 0);
    double green = channel(hue, lightness, 8);
    double blue = channel(hue, lightness, 4);
    JobColour colour = {};
    std::snprintf(colour.fill, sizeof colour.fill, "#%02X%02X%02X", static_cast<unsigned>(std::lround(red * 255)),
                  static_cast<unsigned>(std::lround(green * 255)), static_cast<unsigned>(std::lround(blue * 255)));
    double luminance = 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
    // Black on the fill and white on it contrast equally at 0.179.
    colour.ink = luminance > 0.179 ? "#000000" : "#FFFFFF";
    return colour;
}

}  // namespace plan
