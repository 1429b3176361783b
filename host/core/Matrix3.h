#pragma once
// The host's affine transform: four rows of three floats used with row vectors (p * M).
// Rows 0-2 are the images of the x, y and z axes, row 3 is the translation. A value type.

#include "host/core/Point.h"

// Flag bits of Matrix3::GetIdentFlags: which parts are known to be identity.
constexpr unsigned POS_IDENT = 1;
constexpr unsigned ROT_IDENT = 2;
constexpr unsigned SCL_IDENT = 4;
constexpr unsigned MAT_IDENT = POS_IDENT | ROT_IDENT | SCL_IDENT;

class Matrix3 {
public:
    Matrix3() { IdentityMatrix(); }
    explicit Matrix3(bool identity) {
        if (identity)
            IdentityMatrix();
        else
            Zero();
    }
    Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3)
        : m_{r0, r1, r2, r3}, flags_(0) {}

    Point3& operator[](int i) { return m_[i]; }
    const Point3& operator[](int i) const { return m_[i]; }
    Point3 GetRow(int i) const { return m_[i]; }
    void SetRow(int i, const Point3& p) { m_[i] = p; flags_ = 0; }
    Point3 GetTrans() const { return m_[3]; }
    void SetTrans(const Point3& p) { m_[3] = p; flags_ &= ~POS_IDENT; }
    void NoTrans() { m_[3] = Point3(0, 0, 0); flags_ |= POS_IDENT; }
    unsigned GetIdentFlags() const { return flags_; }
    void SetIdentFlags(unsigned f) { flags_ = f; }
    void ClearIdentFlag(unsigned f) { flags_ &= ~f; }
    bool IsIdentity() const;
    // No element of the four rows is infinite or NaN.
    bool isFinite() const {
        return m_[0].isFinite() && m_[1].isFinite() && m_[2].isFinite() && m_[3].isFinite();
    }

    void IdentityMatrix() {
        m_[0] = {1, 0, 0}; m_[1] = {0, 1, 0}; m_[2] = {0, 0, 1}; m_[3] = {0, 0, 0};
        flags_ = MAT_IDENT;
    }
    void Zero() {
        for (auto& r : m_)
            r = {0, 0, 0};
        flags_ = 0;
    }

    // this * b: first this transform, then b.
    Matrix3 operator*(const Matrix3& b) const;
    Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }
    bool operator==(const Matrix3& b) const {
        return m_[0] == b.m_[0] && m_[1] == b.m_[1] && m_[2] == b.m_[2] && m_[3] == b.m_[3];
    }
    bool operator!=(const Matrix3& b) const { return !(*this == b); }

    Point3 PointTransform(const Point3& p) const {
        return {p.x * m_[0].x + p.y * m_[1].x + p.z * m_[2].x + m_[3].x,
                p.x * m_[0].y + p.y * m_[1].y + p.z * m_[2].y + m_[3].y,
                p.x * m_[0].z + p.y * m_[1].z + p.z * m_[2].z + m_[3].z};
    }
    // A vector ignores the translation.
    Point3 VectorTransform(const Point3& v) const {
        return {v.x * m_[0].x + v.y * m_[1].x + v.z * m_[2].x,
                v.x * m_[0].y + v.y * m_[1].y + v.z * m_[2].y,
                v.x * m_[0].z + v.y * m_[1].z + v.z * m_[2].z};
    }
    float Determinant() const;
    // True when the transform mirrors (negative determinant of the 3x3 part).
    bool Parity() const { return Determinant() < 0.0f; }

    void Translate(const Point3& p) { m_[3] += p; flags_ &= ~POS_IDENT; }
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    void Scale(const Point3& s, bool trans = false);
    // Rows 0-2 made unit length (the scale removed), translation kept.
    void NoScale();
    void Orthogonalize();

private:
    Point3 m_[4];
    unsigned flags_ = MAT_IDENT;
};

inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
inline Point3 VectorTransform(const Matrix3& m, const Point3& v) { return m.VectorTransform(v); }
inline Point3 VectorTransform(const Point3& v, const Matrix3& m) { return m.VectorTransform(v); }
// The inverse; a singular matrix gives the identity and, through ok, false.
Matrix3 Inverse(const Matrix3& m, bool* ok = nullptr);
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 RotateXMatrix(float angle);
Matrix3 RotateYMatrix(float angle);
Matrix3 RotateZMatrix(float angle);
inline Matrix3 Identity() { return Matrix3(); }
