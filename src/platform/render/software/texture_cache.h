// A least-recently-used cache of SDL textures keyed by text, with a cap on
// entries and on pixel bytes, so that changing content (scores, sizes during
// a tween) does not grow memory over a long run. Internal to the renderer.
#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pv {

class TextureCache {
public:
    struct Entry {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;                  ///< pixels
        std::shared_ptr<const void> keep;  ///< keeps a source alive while cached (pictures)
        /// The same pixels, premultiplied ARGB with a one-pixel transparent
        /// border, (w + 2) x (h + 2), for the renderer's own rotated copy;
        /// empty when not kept.
        std::vector<uint32_t> pixels{};
        /// When every texel of `pixels` is white (a coverage mask), their alpha
        /// in the same layout, a quarter of the memory to walk; else empty.
        std::vector<uint8_t> coverage{};
        /// Per texel of `pixels`: 0 unless the 2 x 2 block from it holds one
        /// value; else the chessboard distance (at most 255) from that block
        /// to the nearest block that does not.
        std::vector<uint8_t> flat{};
        /// A stretch of one row of `pixels` that is not transparent: texels
        /// [x, x + len) of the unpadded image. `colour` is the premultiplied
        /// texel every pixel of the run shares, or 0 when they differ.
        struct Run { uint16_t x, len; uint32_t colour; };
        std::vector<Run> runs{};
        /// runs[rowStart[j]] .. runs[rowStart[j + 1]] are row j's, left to right (h + 1 entries).
        std::vector<uint32_t> rowStart{};
        /// Bounds of the non-transparent texels in `pixels` (padded coordinates), [x0, x1) x [y0, y1).
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    TextureCache(size_t maxEntries, size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}
    ~TextureCache() { Clear(); }
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    /// The entry for `key`, now the most recently used; nullptr when absent.
    const Entry* Find(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->entry;
    }
    /// Stores `e` (the cache owns its texture) and evicts the least recently used beyond the caps.
    const Entry* Insert(const std::string& key, Entry e) {
        if (auto it = index_.find(key); it != index_.end()) Erase(it->second);
        order_.push_front({key, std::move(e)});
        index_[key] = order_.begin();
        bytes_ += Bytes(order_.front().entry);
        while (order_.size() > 1 && (order_.size() > maxEntries_ || bytes_ > maxBytes_)) Erase(std::prev(order_.end()));
        return &order_.front().entry;
    }
    /// Destroys every texture (before their renderer goes).
    void Clear() {
        for (auto& n : order_) SDL_DestroyTexture(n.entry.texture);
        order_.clear();
        index_.clear();
        bytes_ = 0;
    }
    size_t size() const { return order_.size(); }
    size_t bytes() const { return bytes_; }

private:
    struct Node { std::string key; Entry entry; };
    static size_t Bytes(const Entry& e) {
        return static_cast<size_t>(e.w) * e.h * 4 + e.pixels.size() * 4 + e.coverage.size() + e.flat.size() + e.runs.size() * sizeof(Entry::Run) +
               e.rowStart.size() * 4;
    }
    void Erase(std::list<Node>::iterator it) {
        bytes_ -= Bytes(it->entry);
        SDL_DestroyTexture(it->entry.texture);
        index_.erase(it->key);
        order_.erase(it);
    }

    size_t maxEntries_, maxBytes_, bytes_ = 0;
    std::list<Node> order_;  ///< most recently used first
    std::unordered_map<std::string, std::list<Node>::iterator> index_;
};

/// An entry for `tex` that keeps its pixels for the renderer's own blits: `px`
/// is w x h, `pitch` bytes a row, ARGB words (R, G, B, A bytes when `rgbaBytes`).
TextureCache::Entry IndexedEntry(SDL_Texture* tex, int w, int h, std::shared_ptr<const void> keep, const void* px,
                                 int pitch, bool rgbaBytes);

}  // namespace pv
