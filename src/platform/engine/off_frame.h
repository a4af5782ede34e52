// Work that a FrameTask hands to the app's task service, so that the frame
// does not wait for it (a picture to decode, a PNG to encode):
//
//     OffFrame<std::vector<uint8_t>> encode(engine(), [&texture] { return texture.EncodePng(); });
//     std::vector<uint8_t> png = co_await encode;
//
// The task resumes in the first frame in which the work is done, checked with
// the frame's other due work. In lockstep (Engine::lockstep: fixed frames that
// must repeat run for run) it waits for the work where it stands instead, so
// every run gives the same frames as if the work ran on the loop. Either way the
// lines the work logs are told when the task resumes, in their order, as if it
// had run there. Without a task service (bare engines in tests) the work runs
// at once on the loop's thread.
//
// The work must not throw. It may refer to the task's locals declared before
// the OffFrame: ending the OffFrame (the task ends or is dropped) waits for the
// work. Name it
// before awaiting it, as a WaitUntil (GCC 12 and co_await temporaries).
#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/log/log.h"
#include "platform/tasks/tasks.h"

namespace pv {

template <class T>
class OffFrame {
public:
    /// Starts `work` on the engine's task service (or runs it now when there is none).
    OffFrame(Engine& engine, std::function<T()> work) : lockstep_(engine.lockstep()) {
        auto job = [work = std::move(work)] {
            LogCapture capture;
            auto r = std::make_shared<Result>(Result{work(), {}});
            r->lines = capture.Take();
            return r;
        };
        if (TaskService* tasks = engine.services().tasks) result_ = tasks->Run(std::move(job));
        else now_.emplace(job());
    }
    /// Waits for the work if it is still under way.
    ~OffFrame() {
        if (result_.valid()) result_.wait();
    }
    OffFrame(const OffFrame&) = delete;
    OffFrame& operator=(const OffFrame&) = delete;

    /// Whether the work is done.
    bool done() const { return now_ || result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    bool await_ready() const {
        if (lockstep_ && !now_) result_.wait();
        return done();
    }
    void await_suspend(FrameTask::Handle h) const {
        h.promise().wait = WaitKind::Condition;
        h.promise().ready = [this] { return done(); };
    }
    /// Tells the work's log lines, then hands over its result.
    T await_resume() {
        Result& r = now_ ? **now_ : *result_.get();
        LogCapture::Tell(r.lines);
        return std::move(r.value);
    }

private:
    struct Result {
        T value;
        std::vector<LogLine> lines;
    };
    bool lockstep_;
    std::shared_future<std::shared_ptr<Result>> result_;
    std::optional<std::shared_ptr<Result>> now_;
};

}  // namespace pv
