// Frame-sized buffers of the software backend, mapped straight from the
// kernel: the frame, its opaque marks, the picture drawn over transparency,
// and the pixels kept under the phone's layer. When the kernel has no room
// for one, Reserve says so once on stderr and gives nullptr; the backend
// then skips the frame instead of stopping the game. Internal to the renderer.
// Depends on: POSIX mmap, the task service (for giving pages back aside).
#pragma once
#include <cstddef>

namespace pv {

class TaskService;

/// Pages from the kernel, unspecified contents; one owner, moved never.
class PageBuffer {
public:
    PageBuffer() = default;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() { Release(); }
    /// At least `bytes` bytes; their contents unspecified when this changed the
    /// mapping. Of one far larger than needed (the start-up scene's full-size
    /// frame) the rest is given back. With `populate` the pages are made at
    /// once, else as they are first written. nullptr when the kernel has no
    /// room (said once a run). The rest of one far larger is unmapped on
    /// `giveBackOn` when given, else at once.
    void* Reserve(size_t bytes, bool populate, TaskService* giveBackOn = nullptr);
    void* data() const { return data_; }

private:
    void Release();
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

/// A PageBuffer of `T`s.
template <class T>
class Buffer {
public:
    /// At least `n` elements (see PageBuffer::Reserve); nullptr when none could be mapped.
    T* Reserve(size_t n, bool populate = false, TaskService* giveBackOn = nullptr) {
        return static_cast<T*>(pages_.Reserve(n * sizeof(T), populate, giveBackOn));
    }
    T* data() const { return static_cast<T*>(pages_.data()); }

private:
    PageBuffer pages_;
};

}  // namespace pv
