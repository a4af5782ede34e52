// Vectors, rotations and colours for a 2D game seen head-on.
// Angles are degrees, positive counter-clockwise with y up. Rotations are unit
// quaternions; rotations about the screen axis (z) are the ones the game uses.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>

namespace pv {

/// A 2D vector in whatever units its owner uses (world units or pixels).
struct Vec2 {
    float x = 0, y = 0;
    friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
    friend bool operator==(Vec2, Vec2) = default;
};

/// A 3D vector; z is depth (towards the viewer is negative, as for the camera).
struct Vec3 {
    float x = 0, y = 0, z = 0;
    Vec2 xy() const { return {x, y}; }
    friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend bool operator==(Vec3, Vec3) = default;
};

/// A unit quaternion (x, y, z, w) of 32-bit floats. Default is no rotation.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    friend bool operator==(Quat, Quat) = default;
};

/// RGBA colour, each channel 0..1.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    friend bool operator==(Color, Color) = default;
};

/// Colour from 0xRRGGBB and an alpha.
constexpr Color Rgb(uint32_t hex, float a = 1.0f) {
    return {((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f, a};
}

/// Rotation from Euler angles in degrees (applied z, then x, then y as the
/// platform reports them). With x = y = 0 this is (0, 0, sin z/2, cos z/2);
/// computed in double and stored as float so that whole angles read back exactly.
Quat QuatFromEuler(float ex, float ey, float ez);
/// Rotation about the screen axis by `degrees`.
inline Quat QuatFromZ(float degrees) { return QuatFromEuler(0, 0, degrees); }
/// Euler angle about the screen axis of `q`, in [0, 360). Same for q and -q.
float EulerZ(const Quat& q);
/// Euler angles (x, y, z) in degrees, each in [0, 360).
Vec3 EulerAngles(const Quat& q);
/// Hamilton product a*b (b applied first, then a).
Quat Mul(const Quat& a, const Quat& b);
/// `q` scaled to unit length; no rotation when `q` is zero.
Quat Normalized(const Quat& q);
/// Inverse of a unit rotation.
inline Quat Conjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }
/// `v` rotated by `q`.
Vec3 Rotate(const Quat& q, Vec3 v);
/// Interpolation from a towards b by t (clamped to at most 1; below 0 too),
/// linear along the shorter way, normalised.
Quat Interpolate(const Quat& a, Quat b, float t);

/// The platform's default text of a 32-bit float: 7 significant digits
/// without trailing zeros ("1.05", "2.049999", "30", "-0.008333325").
std::string FloatText(float v);

}  // namespace pv
