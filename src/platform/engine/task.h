// FrameTask: a C++20 coroutine stepped by the main loop. Each step ends by
// naming what it waits for: the end of the frame (after drawing), a number of
// seconds of game time, the next frame, or a web request's completion.
// A task is started on a component and is destroyed with it.
#pragma once
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace pv {

/// What a suspended task waits for.
enum class WaitKind { None, EndOfFrame, Seconds, NextFrame, Condition };

class FrameTask {
public:
    struct promise_type {
        WaitKind wait = WaitKind::None;
        double until = 0;             ///< game time for Seconds
        uint64_t afterFrame = 0;      ///< frame number for NextFrame
        std::function<bool()> ready;  ///< for Condition (web requests)
        FrameTask get_return_object() { return FrameTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    FrameTask() = default;
    explicit FrameTask(Handle h) : h_(h) {}
    FrameTask(FrameTask&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    FrameTask& operator=(FrameTask&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    ~FrameTask() { reset(); }

    /// True when the body has run to its end (or there is none).
    bool done() const { return !h_ || h_.done(); }
    /// The coroutine's wait state; valid while !done().
    promise_type& state() const { return h_.promise(); }
    /// Runs the body until its next wait.
    void resume() {
        if (h_ && !h_.done()) h_.resume();
    }

private:
    void reset() {
        if (h_) {
            h_.destroy();
            h_ = {};
        }
    }
    Handle h_;
};

/// The clock a task's waits are measured against; set by the engine.
struct TaskClock {
    static double now;      ///< game time in seconds
    static uint64_t frame;  ///< current frame number
};

/// co_await EndOfFrame{}: resumes after this frame has been drawn.
struct EndOfFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(FrameTask::Handle h) const noexcept { h.promise().wait = WaitKind::EndOfFrame; }
    void await_resume() const noexcept {}
};

/// co_await NextFrame{}: resumes in the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(FrameTask::Handle h) const noexcept {
        h.promise().wait = WaitKind::NextFrame;
        h.promise().afterFrame = TaskClock::frame;
    }
    void await_resume() const noexcept {}
};

/// co_await WaitSeconds{s}: resumes once s seconds of game time have passed.
struct WaitSeconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(FrameTask::Handle h) const noexcept {
        h.promise().wait = WaitKind::Seconds;
        h.promise().until = TaskClock::now + seconds;
    }
    void await_resume() const noexcept {}
};

/// co_await WaitUntil{pred}: resumes in the first frame where pred() is true
/// (checked with the other due work each frame).
/// GCC 12 destroys the members of a co_await operand that is a temporary
/// twice: name a WaitUntil before awaiting it, or use WaitDone.
struct WaitUntil {
    std::function<bool()> pred;
    bool await_ready() const { return false; }
    void await_suspend(FrameTask::Handle h) {
        h.promise().wait = WaitKind::Condition;
        h.promise().ready = std::move(pred);
    }
    void await_resume() const noexcept {}
};

/// co_await WaitDone{&x}: resumes in the first frame where x.done() is true
/// (a web request, for one); x must outlive the wait. Holds a plain pointer,
/// so it is safe to await as a temporary.
template <class T>
struct WaitDone {
    const T* target;
    bool await_ready() const noexcept { return false; }
    void await_suspend(FrameTask::Handle h) const {
        h.promise().wait = WaitKind::Condition;
        h.promise().ready = [t = target] { return t->done(); };
    }
    void await_resume() const noexcept {}
};

}  // namespace pv
