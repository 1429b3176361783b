/*
 * Writes the operators out per component: the plain forms return new values, while the compound
 * forms change the left side and return it. Point3 carries the vector algebra, and the free
 * functions after it forward to its members, so both spellings give the same result. Default
 * construction gives zeros, and comparisons are exact, with no tolerance.
 */
#pragma once
// Points and vectors of the host: plain float (and int) tuples with the usual arithmetic.
// Value types; any thread may use them.

#include <cmath>

struct Point2 {
    float x = 0, y = 0;
    constexpr Point2() = default;
    constexpr Point2(float x_, float y_) : x(x_), y(y_) {}
    // Index 0 is x and every other index gives y, so an index out of range reads y instead of
    // failing.
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }
    constexpr Point2 operator+(const Point2& b) const { return {x + b.x, y + b.y}; }
    constexpr Point2 operator-(const Point2& b) const { return {x - b.x, y - b.y}; }
    constexpr Point2 operator-() const { return {-x, -y}; }
    constexpr Point2 operator*(float f) const { return {x * f, y * f}; }
    // Divides without testing f; by IEEE rules a zero divisor gives infinities or NaN.
    constexpr Point2 operator/(float f) const { return {x / f, y / f}; }
    Point2& operator+=(const Point2& b) { x += b.x; y += b.y; return *this; }
    Point2& operator-=(const Point2& b) { x -= b.x; y -= b.y; return *this; }
    Point2& operator*=(float f) { x *= f; y *= f; return *this; }
    constexpr bool operator==(const Point2& b) const { return x == b.x && y == b.y; }
    float Length() const { return std::sqrt(x * x + y * y); }
};
inline constexpr Point2 operator*(float f, const Point2& p) { return p * f; }
inline constexpr float DotProd(const Point2& a, const Point2& b) { return a.x * b.x + a.y * b.y; }

struct IPoint2 {
    int x = 0, y = 0;
    constexpr IPoint2() = default;
    constexpr IPoint2(int x_, int y_) : x(x_), y(y_) {}
    constexpr bool operator==(const IPoint2& b) const { return x == b.x && y == b.y; }
};

struct Point3 {
    float x = 0, y = 0, z = 0;
    constexpr Point3() = default;
    constexpr Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Reads three consecutive floats, so v must point to at least that many. Being explicit, it
    // keeps a float pointer from turning into a point unasked.
    explicit Point3(const float* v) : x(v[0]), y(v[1]), z(v[2]) {}
    // i must be 0, 1 or 2 for x, y or z; nothing checks it.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    constexpr Point3 operator+(const Point3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    constexpr Point3 operator-(const Point3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    constexpr Point3 operator-() const { return {-x, -y, -z}; }
    constexpr Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
    constexpr Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
    // Component-wise product.
    constexpr Point3 operator*(const Point3& b) const { return {x * b.x, y * b.y, z * b.z}; }
    // Dot product, as the host spells it.
    constexpr float operator%(const Point3& b) const { return x * b.x + y * b.y + z * b.z; }
    // Cross product, as the host spells it.
    constexpr Point3 operator^(const Point3& b) const {
        // The order of the operands sets the sign: (1,0,0) ^ (0,1,0) gives (0,0,1), and swapping
        // them gives (0,0,-1). In C++ ^ binds looser than + and ==, so an expression that mixes
        // them needs parentheses around the product.
        return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
    }
    Point3& operator+=(const Point3& b) { x += b.x; y += b.y; z += b.z; return *this; }
    Point3& operator-=(const Point3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
    Point3& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
    Point3& operator/=(float f) { x /= f; y /= f; z /= f; return *this; }
    constexpr bool operator==(const Point3& b) const { return x == b.x && y == b.y && z == b.z; }
    constexpr bool operator!=(const Point3& b) const { return !(*this == b); }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    constexpr float LengthSquared() const { return x * x + y * y + z * z; }
    // No component is infinite or NaN.
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    // Index of the component of largest magnitude.
    int MaxComponent() const {
        // Signs are dropped first, and ties go to the lower index: (2,-2,1) gives 0 and (1,-3,3)
        // gives 1.
        float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        return ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
    }
    Point3 Normalize() const {
        float l = Length();
        // The test keeps a zero length out of the division; a NaN length fails it too and gives
        // zeros. (3,0,4) has length 5 and becomes (0.6,0,0.8).
        return l > 0 ? *this / l : Point3(0.0f, 0.0f, 0.0f);
    }
    static constexpr Point3 Origin() { return {0.0f, 0.0f, 0.0f}; }
};
inline constexpr Point3 operator*(float f, const Point3& p) { return p * f; }
inline constexpr float DotProd(const Point3& a, const Point3& b) { return a % b; }
inline constexpr Point3 CrossProd(const Point3& a, const Point3& b) { return a ^ b; }
inline float Length(const Point3& p) { return p.Length(); }
inline constexpr float LengthSquared(const Point3& p) { return p.LengthSquared(); }
// A unit vector in the direction of p; the zero vector stays zero.
inline Point3 Normalize(const Point3& p) { return p.Normalize(); }
// Gives exactly what Normalize gives, with no faster approximation behind it.
inline Point3 FNormalize(const Point3& p) { return p.Normalize(); }

struct Point4 {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr Point4() = default;
    constexpr Point4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // Keeps p in the first three components and takes w as given; nothing here divides by it.
    constexpr Point4(const Point3& p, float w_) : x(p.x), y(p.y), z(p.z), w(w_) {}
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    constexpr bool operator==(const Point4& b) const {
        return x == b.x && y == b.y && z == b.z && w == b.w;
    }
};
