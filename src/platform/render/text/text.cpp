#include "platform/render/text/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace pv {

namespace {
bool FileExists(const std::string& p) {
    struct stat st{};
    return !p.empty() && stat(p.c_str(), &st) == 0;
}
SDL_Color ToSdl(Color c) {
    auto b = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {b(c.r), b(c.g), b(c.b), 255};
}
// DejaVu Sans's line height is about 1.164 em.
constexpr float kLineToPoint = 1.0f / 1.164f;

/// Squared distances along one line (Felzenszwalb and Huttenlocher): d[q] =
/// min over p of (q - p)^2 + f[p]. `v`, `z` are scratch of n and n + 1.
void Edt1(const float* f, float* d, int n, int* v, float* z) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    int k = -1;  // the lower envelope's last parabola; none yet
    for (int q = 0; q < n; ++q) {
        if (f[q] == kInf) continue;
        float s = 0;
        while (k >= 0) {
            s = ((f[q] + float(q) * q) - (f[v[k]] + float(v[k]) * v[k])) / (2.0f * float(q - v[k]));
            if (s > z[k]) break;
            --k;
        }
        if (k < 0) {
            k = 0;
            v[0] = q, z[0] = -kInf, z[1] = kInf;
        } else {
            ++k;
            v[k] = q, z[k] = s, z[k + 1] = kInf;
        }
    }
    if (k < 0) {
        std::fill(d, d + n, kInf);
        return;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < float(q)) ++k;
        const float dq = float(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

/// In place: `g` (W x H, 0 on the set, infinity elsewhere) becomes the squared distance to the set.
void Edt2(std::vector<float>& g, int W, int H) {
    const int n = std::max(W, H);
    std::vector<float> f(n), d(n), z(n + 1);
    std::vector<int> v(n);
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y) f[y] = g[static_cast<size_t>(y) * W + x];
        Edt1(f.data(), d.data(), H, v.data(), z.data());
        for (int y = 0; y < H; ++y) g[static_cast<size_t>(y) * W + x] = d[y];
    }
    for (int y = 0; y < H; ++y) {
        float* row = &g[static_cast<size_t>(y) * W];
        std::copy(row, row + W, f.begin());
        Edt1(f.data(), row, W, v.data(), z.data());
    }
}
}  // namespace

namespace text_detail {

void KeepGapsOpen(uint8_t* outline, int W, int H, int pitch, const uint8_t* fill, int w, int h, int fillPitch, int dx,
                  int dy, int width) {
    if (width < 1 || W < 1 || H < 1) return;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // A gap at least this wide (a disc of twice the outline's width fits in it) keeps the
    // whole outline on both sides and is still open in the middle; a narrower one is shared.
    const int reach = 2 * width;
    // Work on the outline's pixels with a margin, so that discs may stand beyond its edge.
    const int m = reach + 2, PW = W + 2 * m, PH = H + 2 * m;
    auto isFill = [&](int x, int y) {  // outline pixel coordinates
        const int fx = x - dx, fy = y - dy;
        return fx >= 0 && fy >= 0 && fx < w && fy < h && fill[static_cast<size_t>(fy) * fillPitch + fx] >= 128;
    };
    // 1. Distance of every pixel to the glyphs; the contour lies half a pixel from a fill pixel's centre.
    std::vector<float> d2(static_cast<size_t>(PW) * PH);
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x) d2[static_cast<size_t>(y) * PW + x] = isFill(x - m, y - m) ? 0.0f : kInf;
    Edt2(d2, PW, PH);
    auto contour = [&](int px, int py) { return std::sqrt(d2[static_cast<size_t>(py) * PW + px]) - 0.5f; };
    // 2. Where such a disc fits between the glyphs, the outline is whole: within `reach` of a
    //    centre that lies at least `reach` from every glyph.
    const float r = static_cast<float>(reach);
    std::vector<float> e2(d2.size());
    for (size_t i = 0; i < d2.size(); ++i) e2[i] = std::sqrt(d2[i]) - 0.5f >= r ? 0.0f : kInf;
    Edt2(e2, PW, PH);
    // 3. The other pixels of the outline lie in narrow places: the inside of a loop, a notch,
    //    the space between two letters. Those open to the outside in two places or more are
    //    the space between letters, where outlines join as they should; the rest are gaps of a glyph.
    std::vector<int> comp(static_cast<size_t>(W) * H, -1);
    auto narrow = [&](int x, int y) {  // outside the glyphs where no such disc reaches
        const size_t at = static_cast<size_t>(y + m) * PW + x + m;
        return d2[at] != 0.0f && e2[at] > r * r;
    };
    auto open = [&](int x, int y) {  // outside the glyphs and not narrow
        if (x < 0 || y < 0 || x >= W || y >= H) return true;
        return d2[static_cast<size_t>(y + m) * PW + x + m] != 0.0f && !narrow(x, y);
    };
    std::vector<std::pair<int, int>> stack, members, contacts;
    std::vector<int> seen(static_cast<size_t>(W + 2) * (H + 2), -1);  // contact pixels, with a one-pixel rim
    int id = 0;
    for (int y0 = 0; y0 < H; ++y0)
        for (int x0 = 0; x0 < W; ++x0) {
            if (comp[static_cast<size_t>(y0) * W + x0] >= 0 || !narrow(x0, y0)) continue;
            members.clear();
            contacts.clear();
            stack.assign(1, {x0, y0});
            comp[static_cast<size_t>(y0) * W + x0] = id;
            while (!stack.empty()) {
                auto [x, y] = stack.back();
                stack.pop_back();
                members.push_back({x, y});
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const int nx = x + i, ny = y + j;
                        if (open(nx, ny)) {
                            int& s = seen[static_cast<size_t>(ny + 1) * (W + 2) + nx + 1];
                            if (nx >= -1 && ny >= -1 && nx <= W && ny <= H && s != id) s = id, contacts.push_back({nx, ny});
                            continue;
                        }
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H || !narrow(nx, ny)) continue;
                        int& c = comp[static_cast<size_t>(ny) * W + nx];
                        if (c < 0) c = id, stack.push_back({nx, ny});
                    }
            }
            // Count the separate stretches where it meets the open outside.
            int mouths = 0;
            std::vector<std::pair<int, int>> group;
            for (auto [cx, cy] : contacts) {
                int& s = seen[static_cast<size_t>(cy + 1) * (W + 2) + cx + 1];
                if (s != id) continue;  // taken into an earlier stretch
                ++mouths;
                s = -2 - id;
                group.assign(1, {cx, cy});
                while (!group.empty()) {
                    auto [x, y] = group.back();
                    group.pop_back();
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i) {
                            const int nx = x + i, ny = y + j;
                            if (nx < -1 || ny < -1 || nx > W || ny > H) continue;
                            int& t = seen[static_cast<size_t>(ny + 1) * (W + 2) + nx + 1];
                            if (t == id) t = -2 - id, group.push_back({nx, ny});
                        }
                }
            }
            ++id;
            if (mouths >= 2) continue;
            // A gap of the glyph: the largest disc that fits there and holds the pixel gives the
            // gap's half width t; the outline keeps to t / 2 from the glyphs.
            for (auto [x, y] : members) {
                const int px = x + m, py = y + m;
                float t = 0;
                for (int j = -reach; j <= reach; ++j)
                    for (int i = -reach; i <= reach; ++i) {
                        const int cx = px + i, cy = py + j;
                        if (cx < 0 || cy < 0 || cx >= PW || cy >= PH) continue;
                        const float dc = contour(cx, cy);
                        if (dc > t && float(i * i + j * j) <= dc * dc) t = std::min(dc, r);
                    }
                uint8_t& a = outline[static_cast<size_t>(y) * pitch + x];
                const float keep = std::clamp(t * 0.5f + 0.5f - contour(px, py), 0.0f, 1.0f);
                a = static_cast<uint8_t>(std::lround(a * keep));
            }
        }
}

}  // namespace text_detail

TextCache::TextCache() = default;

TextCache::~TextCache() {
    textures_.Clear();
    for (auto& [k, f] : fonts_) TTF_CloseFont(f);
    if (ready_) TTF_Quit();
}

bool TextCache::hasFont() {
    if (ready_ || failed_) return ready_;
    const char* env = std::getenv("PELLAVINE_FONT");
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    paths_[0] = env && *env ? env : dir + "DejaVuSans.ttf";
    paths_[1] = env && *env ? env : dir + "DejaVuSans-Bold.ttf";
    if (!FileExists(paths_[0]) || !FileExists(paths_[1])) {
        std::fprintf(stderr, "pellavine: no font at %s; text is not drawn (install fonts-dejavu-core or set PELLAVINE_FONT)\n",
                     (FileExists(paths_[0]) ? paths_[1] : paths_[0]).c_str());
        failed_ = true;
        return false;
    }
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "pellavine: SDL_ttf failed to start (%s); text is not drawn\n", TTF_GetError());
        failed_ = true;
        return false;
    }
    ready_ = true;
    return true;
}

TTF_Font* TextCache::Font(bool bold, int pointSize) {
    auto key = std::make_pair(bold, pointSize);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    // Sizes come and go with screen sizes; keep a bounded set open.
    if (fonts_.size() >= 24) {
        for (auto& [k, f] : fonts_) TTF_CloseFont(f);
        fonts_.clear();
    }
    TTF_Font* f = TTF_OpenFont(paths_[bold ? 1 : 0].c_str(), pointSize);
    if (!f) {
        std::fprintf(stderr, "pellavine: cannot open font %s: %s\n", paths_[bold ? 1 : 0].c_str(), TTF_GetError());
        return nullptr;
    }
    TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
    TTF_SetFontWrappedAlign(f, TTF_WRAPPED_ALIGN_CENTER);
    fonts_[key] = f;
    return f;
}

const TextureCache::Entry* TextCache::Get(const std::string& text, int pixels, Color rgb, bool bold, Color outline) {
    if (text.empty() || pixels < 2 || !hasFont()) return nullptr;
    int outlinePx = outline.a > 0 ? std::max(1, static_cast<int>(std::lround(pixels * 0.07f))) : 0;
    SDL_Color fg = ToSdl(rgb), oc = ToSdl(outline);
    char head[96];
    std::snprintf(head, sizeof head, "%d %d %02x%02x%02x %d %02x%02x%02x|", pixels, bold, fg.r, fg.g, fg.b, outlinePx,
                  oc.r, oc.g, oc.b);
    std::string key = head + text;
    if (const auto* e = textures_.Find(key)) return e;

    TTF_Font* font = Font(bold, std::max(4, static_cast<int>(std::lround(pixels * kLineToPoint))));
    if (!font) return nullptr;
    bool multiline = text.find('\n') != std::string::npos;
    auto render = [&](SDL_Color c) {
        return multiline ? TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), c, 0)
                         : TTF_RenderUTF8_Blended(font, text.c_str(), c);
    };
    SDL_Surface* surf = render(fg);
    if (!surf) return nullptr;
    if (surf->format->format != SDL_PIXELFORMAT_ARGB8888) {
        SDL_Surface* conv = SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(surf);
        if (!(surf = conv)) return nullptr;
    }
    // The glyphs' own coverage, for flashes laid over the text.
    const int fw = surf->w, fh = surf->h;
    std::vector<uint8_t> fillAlpha(static_cast<size_t>(fw) * fh);
    SDL_LockSurface(surf);
    for (int y = 0; y < fh; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surf->pixels) + static_cast<size_t>(y) * surf->pitch);
        for (int x = 0; x < fw; ++x) fillAlpha[static_cast<size_t>(y) * fw + x] = static_cast<uint8_t>(row[x] >> 24);
    }
    SDL_UnlockSurface(surf);
    int offset = 0;
    if (outlinePx > 0) {
        TTF_SetFontOutline(font, outlinePx);
        SDL_Surface* back = render(oc);
        TTF_SetFontOutline(font, 0);
        if (back && back->format->format == SDL_PIXELFORMAT_ARGB8888) {
            // The outline's alpha, thinned where it would close a gap, then the glyphs over it.
            SDL_LockSurface(back);
            std::vector<uint8_t> a(static_cast<size_t>(back->w) * back->h);
            for (int y = 0; y < back->h; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(back->pixels) + static_cast<size_t>(y) * back->pitch);
                for (int x = 0; x < back->w; ++x) a[static_cast<size_t>(y) * back->w + x] = static_cast<uint8_t>(row[x] >> 24);
            }
            text_detail::KeepGapsOpen(a.data(), back->w, back->h, back->w, fillAlpha.data(), fw, fh, fw, outlinePx,
                                      outlinePx, outlinePx);
            for (int y = 0; y < back->h; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(back->pixels) + static_cast<size_t>(y) * back->pitch);
                for (int x = 0; x < back->w; ++x)
                    row[x] = (row[x] & 0x00ffffffu) | uint32_t{a[static_cast<size_t>(y) * back->w + x]} << 24;
            }
            SDL_UnlockSurface(back);
            SDL_Rect at{outlinePx, outlinePx, surf->w, surf->h};
            SDL_SetSurfaceBlendMode(surf, SDL_BLENDMODE_BLEND);
            SDL_BlitSurface(surf, nullptr, back, &at);
            SDL_FreeSurface(surf);
            surf = back;
            offset = outlinePx;
        } else if (back) {
            SDL_FreeSurface(back);
        }
    }
    SDL_LockSurface(surf);
    TextureCache::Entry e = raster::MakeTexture(surf->pixels, surf->w, surf->h, surf->pitch, false);
    SDL_UnlockSurface(surf);
    // The fill's coverage in the texture's own pixels.
    e.fill.assign(static_cast<size_t>(e.w) * e.h, 0);
    for (int y = 0; y < fh && y + offset < e.h; ++y)
        for (int x = 0; x < fw && x + offset < e.w; ++x)
            e.fill[static_cast<size_t>(y + offset) * e.w + x + offset] = fillAlpha[static_cast<size_t>(y) * fw + x];
    SDL_FreeSurface(surf);
    return textures_.Insert(key, std::move(e));
}

const TextureCache::Entry* TextCache::FillMask(const TextureCache::Entry& e) {
    if (e.fill.empty()) return nullptr;
    if (!e.fillMask) {
        e.fillMask = std::make_unique<TextureCache::Entry>(raster::MakeMask(e.fill.data(), e.w, e.h, e.w));
        textures_.Grew(e.fillMask->bytes());
    }
    return e.fillMask.get();
}

}  // namespace pv
