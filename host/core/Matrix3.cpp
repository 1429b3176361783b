/*
 * Builds, combines and inverts affine transforms that act on row vectors, so in a product the left
 * matrix applies first. The rotate methods multiply by a freshly built matrix on the right.
 * Alongside the rows travel the identity flags, which each operation here that touches them
 * clears, sets or merges to match its result.
 */
#include "host/core/Matrix3.h"

#include <cmath>

bool Matrix3::IsIdentity() const {
    return m_[0] == Point3(1, 0, 0) && m_[1] == Point3(0, 1, 0) && m_[2] == Point3(0, 0, 1) &&
           m_[3] == Point3(0, 0, 0);
}

Matrix3 Matrix3::operator*(const Matrix3& b) const {
    Matrix3 r(false);
    for (int i = 0; i < 3; i++)
        r.m_[i] = b.VectorTransform(m_[i]);
    // Row 3 is a point, so b's translation is added too: a move by (1,0,0) followed by a doubling
    // gives (2,0,0).
    r.m_[3] = b.PointTransform(m_[3]);
    // A part is known to be identity only if it is in both factors.
    r.flags_ = flags_ & b.flags_;
    return r;
}

float Matrix3::Determinant() const {
    return m_[0] % (m_[1] ^ m_[2]);
}

void Matrix3::RotateX(float a) { *this = *this * RotateXMatrix(a); }
void Matrix3::RotateY(float a) { *this = *this * RotateYMatrix(a); }
void Matrix3::RotateZ(float a) { *this = *this * RotateZMatrix(a); }

void Matrix3::Scale(const Point3& s, bool trans) {
    for (int i = 0; i < 3; i++)
        m_[i] = m_[i] * s;
    if (trans)
        m_[3] = m_[3] * s;
    flags_ &= ~SCL_IDENT;
}

void Matrix3::NoScale() {
    for (int i = 0; i < 3; i++)
        m_[i] = m_[i].Normalize();
    flags_ |= SCL_IDENT;
}

void Matrix3::Orthogonalize() {
    Point3 x = m_[0].Normalize();
    Point3 y = (m_[1] - x * (m_[1] % x)).Normalize();
    Point3 z = x ^ y;
    // Flipping z keeps a mirrored matrix mirrored.
    if (m_[2] % z < 0)
        z = -z;
    // The old lengths are put back, so unlike NoScale this keeps the scale.
    m_[0] = x * m_[0].Length();
    m_[1] = y * m_[1].Length();
    m_[2] = z * m_[2].Length();
}

Matrix3 Inverse(const Matrix3& m, bool* ok) {
    // Adjugate of the 3x3 part over its determinant; the translation follows.
    const Point3 a = m[0], b = m[1], c = m[2];
    const Point3 c0 = b ^ c, c1 = c ^ a, c2 = a ^ b;
    const double det = double(a % c0);
    // The negated comparison also catches a NaN determinant.
    if (!(std::fabs(det) > 1e-30) || !std::isfinite(det)) {
        if (ok)
            *ok = false;
        return Matrix3();
    }
    const float inv = float(1.0 / det);
    // Row i of the inverse holds the i-th components of the cofactor vectors.
    Matrix3 r(Point3(c0.x, c1.x, c2.x) * inv, Point3(c0.y, c1.y, c2.y) * inv,
              Point3(c0.z, c1.z, c2.z) * inv, Point3(0, 0, 0));
    // p * M adds the translation last, so the inverse must undo it through the inverted axes:
    // doubling with translation (4,0,0) inverts to halving with (-2,0,0).
    r[3] = -r.VectorTransform(m[3]);
    r.SetIdentFlags(m.GetIdentFlags());
    if (ok)
        *ok = true;
    return r;
}

Matrix3 TransMatrix(const Point3& p) {
    Matrix3 m;
    m.SetTrans(p);
    return m;
}

Matrix3 ScaleMatrix(const Point3& s) {
    Matrix3 m;
    m.Scale(s);
    return m;
}

Matrix3 RotateXMatrix(float a) {
    const float c = std::cos(a), s = std::sin(a);
    Matrix3 m(Point3(1, 0, 0), Point3(0, c, s), Point3(0, -s, c), Point3(0, 0, 0));
    m.SetIdentFlags(POS_IDENT | SCL_IDENT);
    return m;
}

Matrix3 RotateYMatrix(float a) {
    const float c = std::cos(a), s = std::sin(a);
    Matrix3 m(Point3(c, 0, -s), Point3(0, 1, 0), Point3(s, 0, c), Point3(0, 0, 0));
    m.SetIdentFlags(POS_IDENT | SCL_IDENT);
    return m;
}

Matrix3 RotateZMatrix(float a) {
    const float c = std::cos(a), s = std::sin(a);
    // The angle is in radians; a positive one turns x towards y.
    Matrix3 m(Point3(c, s, 0), Point3(-s, c, 0), Point3(0, 0, 1), Point3(0, 0, 0));
    m.SetIdentFlags(POS_IDENT | SCL_IDENT);
    return m;
}
