// 2D physics for contacts and queries, on Box2D. Objects keep their own
// transforms; colliders follow them (synced before every step). Only trigger
// contacts begun and point/ray queries are reported: nothing is pushed.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"

class b2World;
class b2Body;

namespace pv {

/// A 2D collider on its object: a box or a circle in the object's frame.
class Collider2D : public Component {
public:
    enum class Shape { Box, Circle };
    Shape shape = Shape::Box;
    Vec2 size{1, 1};         ///< box width and height (object units)
    float radius = 0.5f;     ///< circle radius (object units)
    Vec2 offset;             ///< centre in the object's frame
    bool isTrigger = false;  ///< triggers report contacts; queries skip them

    void OnStart() override;
    void OnRemoved() override;
    /// The body, created at start; nullptr before.
    b2Body* body() const { return body_; }

private:
    friend class Physics;
    void Build();
    b2Body* body_ = nullptr;
    Vec3 builtScale_{0, 0, 0};
    // The rotation last synced, bit for bit, and its angle: most steps find it unchanged.
    Quat syncedRotation_{0, 0, 0, 0};
    float syncedRadians_ = 0;
};

/// What a query hit.
struct QueryHit {
    SceneObject* object = nullptr;  ///< the collider's object
    Collider2D* collider = nullptr;
    float distance = 0;  ///< along the ray; 0 when the origin is inside
};

class Physics {
public:
    Physics();
    ~Physics();

    /// Casts a ray from `origin` along `direction` (any length; zero is a point
    /// query at `origin`). Triggers are skipped. The first hit is the nearest;
    /// ties go to the earliest-created object. A collider containing the
    /// origin is a hit at distance 0.
    std::optional<QueryHit> Raycast(Vec2 origin, Vec2 direction, float maxDistance = 1e4f) const;
    /// Syncs every collider to its object, steps, and reports trigger contacts begun.
    void Step(Engine& engine, float dt);
    /// The Box2D world (for the collider component).
    b2World& world() { return *world_; }

private:
    struct Listener;
    std::unique_ptr<b2World> world_;
    std::unique_ptr<Listener> listener_;
    std::vector<Collider2D*> colliders_;  // Step's list, kept from step to step
};

}  // namespace pv
