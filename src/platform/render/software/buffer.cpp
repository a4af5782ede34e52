// Frame-sized buffers from the kernel (see buffer.h).
#include "platform/render/software/buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/tasks/tasks.h"

namespace pv {

void* PageBuffer::Reserve(size_t bytes, bool populate, TaskService* giveBackOn) {
    if (data_ && bytes <= bytes_ && bytes >= bytes_ / 2) return data_;
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (data_ && bytes < bytes_ / 2) {
        // Far larger than needed (the start-up scene's full-size frame): the
        // head is kept, pages and all, and only the rest given back. Mapping
        // anew meant making all of the new size's pages again (1 ms of the
        // second frame at 576 x 1024).
        const size_t head = (std::max(bytes, page) + page - 1) / page * page;
        char* const tail = static_cast<char*>(data_) + head;
        const size_t tailBytes = bytes_ - head;
        // The tail's pages are given back on a worker when there is one: nothing
        // uses them any more, and no mapping can take their place before they go.
        bool kept = true;
        if (giveBackOn) (void)giveBackOn->Run([tail, tailBytes] { munmap(tail, tailBytes); });
        else kept = munmap(tail, tailBytes) == 0;
        if (kept) {
            bytes_ = head;
            // Pages the head never had are made now (nothing when it has them all).
            if (populate) (void)madvise(data_, head, MADV_POPULATE_WRITE);
            return data_;
        }
    }
    Release();
    const size_t want = std::max<size_t>(bytes, 4096);
    void* p =
        mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
    if (p == MAP_FAILED) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr, "pellavine: no memory for a frame buffer of %zu bytes (%s); frames are not drawn\n",
                         want, std::strerror(errno));
        return nullptr;
    }
    data_ = p, bytes_ = want;
    return data_;
}

void PageBuffer::Release() {
    if (data_) munmap(data_, bytes_);
    data_ = nullptr, bytes_ = 0;
}

}  // namespace pv
