/*
 * Provides componentwise arithmetic on colours with and without alpha. Results are not limited to
 * 0..1, so values brighter than white survive until ClampMinMax is called. A Color turns into an
 * opaque AColor implicitly, while the way back drops alpha and must be written as a cast.
 */
#pragma once
// Colours of the host: linear RGB floats, and RGB with alpha. Value types.

#include <cmath>

#include "host/core/Point.h"

struct Color {
    float r = 0, g = 0, b = 0;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
    // Explicit, so a point is not taken for a colour by accident; x, y and z become r, g and b.
    constexpr explicit Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
    // Relies on the components lying one after another in declaration order; i must be 0 to 2 and
    // is not checked.
    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }
    constexpr Color operator+(const Color& c) const { return {r + c.r, g + c.g, b + c.b}; }
    constexpr Color operator-(const Color& c) const { return {r - c.r, g - c.g, b - c.b}; }
    // Multiplies channel by channel, as when a light colour is filtered by a surface colour.
    constexpr Color operator*(const Color& c) const { return {r * c.r, g * c.g, b * c.b}; }
    constexpr Color operator*(float f) const { return {r * f, g * f, b * f}; }
    // Dividing by zero is not caught: under IEEE arithmetic it yields infinity or NaN, which
    // isFinite can detect.
    constexpr Color operator/(float f) const { return {r / f, g / f, b / f}; }
    constexpr Color operator-() const { return {-r, -g, -b}; }
    Color& operator+=(const Color& c) { r += c.r; g += c.g; b += c.b; return *this; }
    Color& operator-=(const Color& c) { r -= c.r; g -= c.g; b -= c.b; return *this; }
    Color& operator*=(const Color& c) { r *= c.r; g *= c.g; b *= c.b; return *this; }
    Color& operator*=(float f) { r *= f; g *= f; b *= f; return *this; }
    // The divisor is taken by value, so c /= c.r divides all three components by the original r.
    Color& operator/=(float f) { r /= f; g /= f; b /= f; return *this; }
    // Exact comparison without tolerance; a colour holding NaN is unequal even to itself.
    constexpr bool operator==(const Color& c) const { return r == c.r && g == c.g && b == c.b; }
    constexpr bool operator!=(const Color& c) const { return !(*this == c); }
    constexpr explicit operator Point3() const { return {r, g, b}; }
    // No component is infinite or NaN.
    bool isFinite() const { return std::isfinite(r) && std::isfinite(g) && std::isfinite(b); }
    void Black() { r = g = b = 0; }
    void White() { r = g = b = 1; }
    // Limits each component on its own, so the hue may shift: (-0.5, 0.25, 3) becomes (0, 0.25,
    // 1). NaN fails both comparisons and stays NaN.
    void ClampMinMax() {
        for (int i = 0; i < 3; i++)
            (*this)[i] = (*this)[i] < 0 ? 0 : ((*this)[i] > 1 ? 1 : (*this)[i]);
    }
};
inline constexpr Color operator*(float f, const Color& c) { return c * f; }
// Luminance-free average used by the host for mono values of a colour.
inline constexpr float Intens(const Color& c) { return (c.r + c.g + c.b) / 3.0f; }

struct AColor {
    // A default AColor has alpha 0, whereas one built from three components or from a Color gets
    // alpha 1.
    float r = 0, g = 0, b = 0, a = 0;
    constexpr AColor() = default;
    constexpr AColor(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
    constexpr AColor(const Color& c, float a_ = 1.0f) : r(c.r), g(c.g), b(c.b), a(a_) {}
    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }
    // Alpha is added like the colour components, so the sum of two opaque colours has alpha 2;
    // this is not compositing.
    constexpr AColor operator+(const AColor& c) const { return {r + c.r, g + c.g, b + c.b, a + c.a}; }
    constexpr AColor operator-(const AColor& c) const { return {r - c.r, g - c.g, b - c.b, a - c.a}; }
    constexpr AColor operator*(const AColor& c) const { return {r * c.r, g * c.g, b * c.b, a * c.a}; }
    // Scales alpha too: (1, 0.5, 0, 1) times 0.5 is (0.5, 0.25, 0, 0.5).
    constexpr AColor operator*(float f) const { return {r * f, g * f, b * f, a * f}; }
    AColor& operator+=(const AColor& c) { r += c.r; g += c.g; b += c.b; a += c.a; return *this; }
    AColor& operator*=(float f) { r *= f; g *= f; b *= f; a *= f; return *this; }
    constexpr bool operator==(const AColor& c) const {
        return r == c.r && g == c.g && b == c.b && a == c.a;
    }
    // Drops alpha without dividing by it or multiplying it in.
    constexpr explicit operator Color() const { return {r, g, b}; }
};
inline constexpr AColor operator*(float f, const AColor& c) { return c * f; }
