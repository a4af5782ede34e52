// Frame-sized buffers from the kernel (see buffer.h).
#include "platform/render/software/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pv {

void* PageBuffer::Reserve(size_t bytes, bool populate) {
    if (data_ && bytes <= bytes_ && bytes >= bytes_ / 2) return data_;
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
