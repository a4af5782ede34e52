// Damage tracking of the software backend: two placements of a frame's draws
// into the regions drawn again, as a table of cases (no pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/render/software/damage.h"

namespace pv {
namespace {

using raster::IRect;

int ids[32];  // stand-ins for the components the draws come from

PlacedDraw At(int id, IRect box, uint64_t sig = 1, uint32_t sub = 0) {
    PlacedDraw p;
    p.id = &ids[id], p.sub = sub, p.box = box, p.sig = sig;
    return p;
}

std::string Text(std::vector<IRect> rs) {
    std::sort(rs.begin(), rs.end(), [](const IRect& a, const IRect& b) {
        return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
    });
    std::string s;
    for (const IRect& r : rs)
        s += "[" + std::to_string(r.x0) + "," + std::to_string(r.y0) + " " + std::to_string(r.x1) + "," +
             std::to_string(r.y1) + ")";
    return s;
}

/// Squares 4 pixels a side, 150 apart along the diagonal, from `from` to `to`; with
/// `joined`, the first two as one.
std::string Squares(int from, int to, bool joined = false) {
    std::vector<IRect> rs;
    for (int i = from; i < to; ++i) rs.push_back({i * 150, i * 150, i * 150 + 4, i * 150 + 4});
    if (joined) rs[0] = raster::Union(rs[0], rs[1]), rs.erase(rs.begin() + 1);
    return Text(rs);
}

TEST(Damage, TwoPlacementsGiveTheRegionsThatChanged) {
    const IRect view{0, 0, 576, 1024};
    const IRect a{10, 10, 50, 50}, b{300, 600, 340, 640}, c{100, 300, 140, 340};
    // Thirteen small draws too far apart to join, on a large view.
    const IRect large{0, 0, 4000, 4000};
    std::vector<PlacedDraw> scattered;
    for (int i = 0; i < 13; ++i) scattered.push_back(At(i, {i * 150, i * 150, i * 150 + 4, i * 150 + 4}));
    struct Case {
        const char* what;
        std::vector<PlacedDraw> before, now;
        std::string want;
        IRect on = {};  ///< the view (the phone's screen when empty)
    };
    const Case cases[] = {
        {"nothing changed", {At(0, a), At(1, b)}, {At(0, a), At(1, b)}, ""},
        {"nothing drawn, before or now", {}, {}, ""},
        {"a new draw: where it is", {At(0, a)}, {At(0, a), At(1, b)}, "[300,600 340,640)"},
        {"a draw gone: where it was", {At(0, a), At(1, b)}, {At(0, a)}, "[300,600 340,640)"},
        {"the same place, other pixels", {At(0, a, 1)}, {At(0, a, 2)}, "[10,10 50,50)"},
        {"moved far: where it was and where it is", {At(0, a)}, {At(0, b)}, "[10,10 50,50)[300,600 340,640)"},
        {"moved a little: one region over both", {At(0, a)}, {At(0, {14, 12, 54, 52})}, "[10,10 54,52)"},
        {"moved in the drawing order: the one that moved", {At(0, a), At(1, b)}, {At(1, b), At(0, a)}, "[10,10 50,50)"},
        {"the same component's second draw is its own",
         {At(0, a, 1, 0), At(0, b, 1, 1)},
         {At(0, a, 1, 0), At(0, c, 1, 1)},
         "[100,300 140,340)[300,600 340,640)"},
        {"one component placed twice: the second is new", {At(0, a)}, {At(0, a), At(0, c)}, "[100,300 140,340)"},
        {"side by side: joined", {}, {At(0, a), At(1, {57, 10, 90, 50})}, "[10,10 90,50)"},
        {"joined when that wastes little", {}, {At(0, {0, 0, 100, 30}), At(1, {0, 60, 100, 90})}, "[0,0 100,90)"},
        {"a wide one and a tall one touching (an L): apart",
         {},
         {At(0, {0, 400, 576, 440}), At(1, {500, 0, 540, 400})},
         "[500,0 540,400)[0,400 576,440)"},
        {"twelve apart stay apart",
         std::vector<PlacedDraw>(scattered.begin(), scattered.begin() + 12),
         {},
         Squares(0, 12),
         large},
        {"more than twelve apart: the two that waste least joined", scattered, {}, Squares(0, 13, true), large},
        {"more than half of the view: all of it", {At(0, {0, 0, 576, 600})}, {}, "[0,0 576,1024)"},
        {"empty boxes add nothing", {At(0, {5, 5, 5, 9})}, {At(1, {})}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(Damage(c.before, c.now, c.on.empty() ? view : c.on)), c.want) << c.what;
}

}  // namespace
}  // namespace pv
