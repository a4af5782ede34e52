// Handles that know when their target is gone: a delayed call or a task that
// outlives its object fails safely instead of touching freed memory.
#pragma once
#include <memory>

namespace pv {

/// Shared liveness flag of one object or component; cleared when it is destroyed.
struct Life {
    bool alive = true;
};

/// Anything a Ref can point at: owns a Life token.
class Living {
public:
    Living() : life_(std::make_shared<Life>()) {}
    Living(const Living&) = delete;
    Living& operator=(const Living&) = delete;
    virtual ~Living() { life_->alive = false; }
    /// The liveness token; handles keep a copy.
    const std::shared_ptr<Life>& life() const { return life_; }
    /// True until destruction begins.
    bool alive() const { return life_->alive; }

protected:
    /// Marks this as gone before the destructor runs (removal at end of frame).
    void MarkDead() { life_->alive = false; }

private:
    std::shared_ptr<Life> life_;
};

/// Checked reference to a Living T. Null once the target is destroyed.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p) : ptr_(p), life_(p ? p->life() : nullptr) {}
    template <class U>
    Ref(const Ref<U>& o) : ptr_(o.ptr_), life_(o.life_) {}

    /// The target, or nullptr when it is gone or was never set.
    T* get() const { return (life_ && life_->alive) ? ptr_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }

private:
    template <class U>
    friend class Ref;
    T* ptr_ = nullptr;
    std::shared_ptr<Life> life_;
};

}  // namespace pv
