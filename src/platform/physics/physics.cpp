#include "platform/physics/physics.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

namespace pv {

namespace {
constexpr float kDegToRad = 3.14159265358979f / 180.0f;

Collider2D* ColliderOf(b2Fixture* f) { return reinterpret_cast<Collider2D*>(f->GetUserData().pointer); }
}  // namespace

// Contacts begun inside Box2D's step are collected and delivered afterwards, so
// that game code never runs inside the physics callback.
struct Physics::Listener : b2ContactListener {
    std::vector<std::pair<Ref<Collider2D>, Ref<Collider2D>>> begun;
    void BeginContact(b2Contact* c) override {
        b2Fixture* a = c->GetFixtureA();
        b2Fixture* b = c->GetFixtureB();
        if (!a->IsSensor() && !b->IsSensor()) return;
        begun.emplace_back(ColliderOf(a), ColliderOf(b));
    }
};

Physics::Physics() : world_(std::make_unique<b2World>(b2Vec2(0, 0))), listener_(std::make_unique<Listener>()) {
    world_->SetContactListener(listener_.get());
}

Physics::~Physics() { world_->SetContactListener(nullptr); }

void Collider2D::OnStart() { Build(); }

void Collider2D::OnRemoved() {
    if (body_) {
        body_->GetWorld()->DestroyBody(body_);
        body_ = nullptr;
    }
}

void Collider2D::Build() {
    assert(engine().services().physics && "a collider needs the engine's physics (Services::physics)");
    b2World& w = engine().physics().world();
    if (body_) {
        w.DestroyBody(body_);
        body_ = nullptr;
    }
    b2BodyDef def;
    // Dynamic so that contacts with every other body are tracked; gravity off,
    // never asleep (the engine sets its transform every step).
    def.type = b2_dynamicBody;
    def.gravityScale = 0;
    def.allowSleep = false;
    def.awake = true;
    def.fixedRotation = true;
    body_ = w.CreateBody(&def);
    Vec3 s = object().scale();
    builtScale_ = s;
    b2FixtureDef fd;
    fd.isSensor = isTrigger;
    fd.density = 1;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(this);
    if (shape == Shape::Box) {
        b2PolygonShape box;
        box.SetAsBox(std::max(0.001f, std::fabs(size.x * s.x) / 2), std::max(0.001f, std::fabs(size.y * s.y) / 2),
                     b2Vec2(offset.x * s.x, offset.y * s.y), 0);
        fd.shape = &box;
        body_->CreateFixture(&fd);
    } else {
        b2CircleShape circle;
        circle.m_radius = std::max(0.001f, radius * std::max(std::fabs(s.x), std::fabs(s.y)));
        circle.m_p.Set(offset.x * s.x, offset.y * s.y);
        fd.shape = &circle;
        body_->CreateFixture(&fd);
    }
}

void Physics::Step(Engine& engine, float dt) {
    // Sync: bodies follow their objects; inactive or removed objects take no part.
    // Every started collider has a body in the world (and loses it when removed),
    // so the world's bodies name them all; in creation order, as the tree has them.
    (void)engine;
    colliders_.clear();
    for (b2Body* b = world_->GetBodyList(); b; b = b->GetNext())
        if (b2Fixture* f = b->GetFixtureList()) colliders_.push_back(ColliderOf(f));
    std::sort(colliders_.begin(), colliders_.end(),
              [](const Collider2D* a, const Collider2D* b) { return a->object().serial() < b->object().serial(); });
    for (Collider2D* col : colliders_) {
        if (!col->body_) continue;
        SceneObject& o = col->object();
        bool on = o.activeInHierarchy() && !o.removing();
        if (col->body_->IsEnabled() != on) col->body_->SetEnabled(on);
        if (!on) continue;
        if (!(o.scale() == col->builtScale_)) col->Build();
        Vec3 p = o.position();
        const Quat q = o.rotation();
        if (std::memcmp(&q, &col->syncedRotation_, sizeof q) != 0) {
            col->syncedRotation_ = q;
            col->syncedRadians_ = EulerZ(q) * kDegToRad;
        }
        col->body_->SetTransform(b2Vec2(p.x, p.y), col->syncedRadians_);
        col->body_->SetLinearVelocity(b2Vec2(0, 0));
        col->body_->SetAngularVelocity(0);
    }
    listener_->begun.clear();
    world_->Step(dt > 0 ? dt : 1e-4f, 1, 1);
    auto begun = std::move(listener_->begun);
    listener_->begun.clear();
    for (auto& [a, b] : begun) {
        // Each side hears of the other, if both are still there.
        for (int side = 0; side < 2; ++side) {
            Collider2D* self = side == 0 ? a.get() : b.get();
            Collider2D* other = side == 0 ? b.get() : a.get();
            if (!self || !other) continue;
            SceneObject& so = self->object();
            SceneObject& oo = other->object();
            std::vector<Ref<Component>> comps;
            for (auto& c : so.components()) comps.emplace_back(c.get());
            for (auto& r : comps)
                if (Component* c = r.get(); c && other->alive()) c->OnTriggerBegan(oo);
        }
    }
}

std::optional<QueryHit> Physics::Raycast(Vec2 origin, Vec2 direction, float maxDistance) const {
    std::optional<QueryHit> best;
    auto consider = [&](b2Fixture* f, float dist) {
        if (f->IsSensor() || !f->GetBody()->IsEnabled()) return;
        Collider2D* col = ColliderOf(f);
        if (!col || !col->alive()) return;
        SceneObject* obj = &col->object();
        if (!best || dist < best->distance || (dist == best->distance && obj->serial() < best->object->serial()))
            best = QueryHit{obj, col, dist};
    };

    // A collider that contains the origin is hit at distance 0.
    struct PointQuery : b2QueryCallback {
        b2Vec2 p;
        std::vector<b2Fixture*> hits;
        bool ReportFixture(b2Fixture* f) override {
            if (f->TestPoint(p)) hits.push_back(f);
            return true;
        }
    } pq;
    pq.p = b2Vec2(origin.x, origin.y);
    b2AABB box;
    box.lowerBound = pq.p - b2Vec2(1e-4f, 1e-4f);
    box.upperBound = pq.p + b2Vec2(1e-4f, 1e-4f);
    world_->QueryAABB(&pq, box);
    for (auto* f : pq.hits) consider(f, 0);
    if (best) return best;

    float len = std::sqrt(direction.x * direction.x + direction.y * direction.y);
    if (!(len > 0) || !std::isfinite(len)) return best;  // zero direction: a point query only
    struct RayQuery : b2RayCastCallback {
        std::vector<std::pair<b2Fixture*, float>> hits;
        float ReportFixture(b2Fixture* f, const b2Vec2&, const b2Vec2&, float fraction) override {
            if (f->IsSensor()) return -1;  // skip and go on
            hits.emplace_back(f, fraction);
            return 1;  // keep all; the nearest is picked below
        }
    } rq;
    b2Vec2 p1(origin.x, origin.y);
    b2Vec2 p2(origin.x + direction.x / len * maxDistance, origin.y + direction.y / len * maxDistance);
    world_->RayCast(&rq, p1, p2);
    for (auto& [f, frac] : rq.hits) consider(f, frac * maxDistance);
    return best;
}

}  // namespace pv
