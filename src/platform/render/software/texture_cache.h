// A least-recently-used cache of textures keyed by text, with a cap on
// entries and on bytes, so that changing content (scores, sizes during a
// tween) does not grow memory over a long run. What a frame has used stays
// until the next frame begins, whatever the caps. Internal to the renderer.
// Depends on: raster.h (textures).
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/render/software/raster.h"

namespace pv {

class TextureCache {
    struct Node;

public:
    using Entry = raster::Texture;
    /// Where a found entry sits, for Touch: good while epoch() stays the same.
    class Handle {
        friend class TextureCache;
        std::list<Node>::iterator it_;
    };

    TextureCache(size_t maxEntries, size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    /// Starts a frame: entries found or stored from now on are kept through it.
    /// Entries not used for a while give their grids back (a wheel's picture
    /// replaced by one with new numbers holds a megabyte of them).
    void BeginFrame() {
        if (++frame_ % kGridFrames) return;
        for (auto it = order_.rbegin(); it != order_.rend() && it->used + kGridFrames <= frame_; ++it)
            if (!it->entry.flat.empty()) {
                it->entry.DropGrid();
                Recount(*it);
            }
    }
    /// The entry for `key`, now the most recently used; nullptr when absent.
    /// Stays valid at least until the next BeginFrame.
    /// With `at`, where it sits, for Touch.
    const Entry* Find(std::string_view key, Handle* at = nullptr) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        if (at) at->it_ = it->second;
        return Use(it->second);
    }
    /// The entry at `h` (from a Find in this epoch), now the most recently used:
    /// Find without the key's lookup.
    const Entry* Touch(const Handle& h) { return Use(h.it_); }
    /// Changes whenever an entry goes: the handles of an earlier epoch may be gone.
    uint64_t epoch() const { return epoch_; }
    /// Stores `e` and evicts the least recently used beyond the caps (none used in this frame).
    const Entry* Insert(const std::string& key, Entry e) {
        if (auto it = index_.find(key); it != index_.end()) Erase(it->second);
        order_.push_front({key, std::move(e), frame_, 0});
        index_.emplace(order_.front().key, order_.begin());
        Recount(order_.front());
        while (order_.size() > 1 && (order_.size() > maxEntries_ || bytes_ > maxBytes_) && order_.back().used != frame_)
            Erase(std::prev(order_.end()));
        return &order_.front().entry;
    }
    void Clear() {
        ++epoch_;
        order_.clear();
        index_.clear();
        bytes_ = 0;
    }
    size_t size() const { return order_.size(); }
    size_t bytes() const { return bytes_; }

private:
    /// `bytes`: the entry's size as last counted (when stored or found), with
    /// its grid and its fill mask's then made (`grids`, bits 0 and 1).
    struct Node {
        std::string key;
        Entry entry;
        uint64_t used;
        size_t bytes;
        uint8_t grids = 0;
    };
    /// Which grids `e` holds: all that changes an entry's size once stored (a grid
    /// is made, or given back, whole).
    static uint8_t GridsOf(const Entry& e) {
        return (e.flat.empty() ? 0 : 1) | (e.fillMask && !e.fillMask->flat.empty() ? 2 : 0);
    }
    void Recount(Node& n) {
        const size_t now = n.entry.bytes();
        bytes_ = bytes_ + now - n.bytes;
        n.bytes = now;
        n.grids = GridsOf(n.entry);
    }
    void Erase(std::list<Node>::iterator it) {
        ++epoch_;
        bytes_ -= it->bytes;
        index_.erase(index_.find(std::string_view(it->key)));
        order_.erase(it);
    }
    const Entry* Use(std::list<Node>::iterator it) {
        order_.splice(order_.begin(), order_, it);
        Node& n = *it;
        n.used = frame_;
        // Count what the entry took on since (a grid made for a turned copy).
        if (GridsOf(n.entry) != n.grids) Recount(n);
        return &n.entry;
    }

    static constexpr uint64_t kGridFrames = 64;  ///< frames unused after which a grid is given back
    size_t maxEntries_, maxBytes_, bytes_ = 0;
    uint64_t frame_ = 0, epoch_ = 0;
    std::list<Node> order_;  ///< most recently used first
    /// By the key, a view of the node's own: no string made to find one.
    std::unordered_map<std::string_view, std::list<Node>::iterator> index_;
};

}  // namespace pv
