/*
 * Turns Euler angles in degrees into quaternions and back, and combines, rotates by and blends
 * quaternions. Angles are read back through Wrap360, so -30 degrees returns as 330. Trigonometry
 * runs in double and is narrowed to float at the end.
 */
#include "platform/math/math.h"

#include <cstdio>

namespace pv {

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Wraps into [0, 360); 360 and -0 become 0.
float Wrap360(double deg) {
    double r = std::fmod(deg, 360.0);
    if (r < 0) r += 360.0;
    float f = static_cast<float>(r);
    // Narrowing can round a double just under 360 up to 360.0f, so the range is checked again. -0
    // equals 0 here and is replaced by plain 0.
    if (f >= 360.0f || f == 0.0f) f = 0.0f;
    return f;
}
}  // namespace

Quat QuatFromEuler(float ex, float ey, float ez) {
    // Order z, x, y (the usual one for a y-up engine): q = qy * qx * qz.
    double hx = ex * kDegToRad * 0.5, hy = ey * kDegToRad * 0.5, hz = ez * kDegToRad * 0.5;
    double cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy), cz = std::cos(hz),
           sz = std::sin(hz);
    // With ez = 90 alone, cz and sz are about 0.7071 and the other sines are 0, so w = z = 0.7071
    // and x = y = 0.
    double w = cy * cx * cz + sy * sx * sz;
    double x = cy * sx * cz + sy * cx * sz;
    double y = sy * cx * cz - cy * sx * sz;
    double z = cy * cx * sz - sy * sx * cz;
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

float EulerZ(const Quat& q) {
    double x = q.x, y = q.y, z = q.z, w = q.w;
    return Wrap360(std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) * kRadToDeg);
}

Vec3 EulerAngles(const Quat& q) {
    // Inverse of the z, x, y order used above.
    double x = q.x, y = q.y, z = q.z, w = q.w;
    double sinx = 2.0 * (w * x - y * z);
    // Rounding can push the sine slightly past 1, where asin would give NaN.
    if (sinx > 1.0) sinx = 1.0;
    if (sinx < -1.0) sinx = -1.0;
    double ex = std::asin(sinx);
    double ey = std::atan2(2.0 * (w * y + x * z), 1.0 - 2.0 * (x * x + y * y));
    double ez = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (x * x + z * z));
    return {Wrap360(ex * kRadToDeg), Wrap360(ey * kRadToDeg), Wrap360(ez * kRadToDeg)};
}

Quat Mul(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat Normalized(const Quat& q) {
    float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negation so that a NaN length is caught as well as zero.
    if (!(n > 0.0f)) return {};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Vec3 Rotate(const Quat& q, Vec3 v) {
    Quat p{v.x, v.y, v.z, 0};
    // Needs a unit quaternion; any other also scales the vector by its squared length.
    Quat r = Mul(Mul(q, p), Conjugate(q));
    return {r.x, r.y, r.z};
}

Quat Interpolate(const Quat& a, Quat b, float t) {
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
    float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation; flipping one makes the blend take the shorter way round.
    if (dot < 0.0f) b = {-b.x, -b.y, -b.z, -b.w};
    float s = 1.0f - t;
    return Normalized({s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z, s * a.w + t * b.w});
}

std::string FloatText(float v) {
    char buf[32];
    // Seven significant digits hide float noise: 0.1f prints as "0.1".
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
    return buf;
}

}  // namespace pv
