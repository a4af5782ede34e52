// How wide a line of the UI font is, and text broken into lines to fit a
// width: for laying out on-screen text before it is drawn. Widths come from
// the advances of DejaVu Sans and DejaVu Sans Bold (the fonts the renderer
// draws with) for printable ASCII; any other character counts as a wide
// letter. Sizes are line heights, in whatever unit the caller lays out in.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pv::text {

namespace fit_detail {

/// Advances of ' ' to '~' in thousandths of an em, regular then bold.
inline constexpr uint16_t kAdvance[2][95] = {
    {318, 401, 460, 838, 637, 951, 780, 275, 391, 391, 500, 838, 318, 361,  318, 337, 637, 637, 637,
     637, 637, 637, 637, 637, 637, 637, 337, 337, 838, 838, 838, 531, 1000, 685, 687, 699, 771, 632,
     576, 775, 752, 295, 295, 656, 558, 863, 749, 788, 604, 788, 695, 635,  611, 732, 685, 989, 686,
     611, 686, 391, 337, 391, 838, 500, 500, 613, 635, 550, 635, 616, 353,  635, 634, 278, 278, 580,
     278, 975, 634, 612, 635, 635, 412, 521, 393, 634, 592, 818, 592, 592,  525, 637, 337, 637, 838},
    {349, 457,  521, 838, 696, 1002, 873, 307, 458, 458, 523, 838, 380, 416,  380, 366, 696, 696,  696,
     696, 696,  696, 696, 696, 696,  696, 400, 400, 838, 838, 838, 581, 1000, 774, 763, 734, 831,  684,
     684, 821,  837, 373, 373, 775,  638, 996, 837, 851, 733, 851, 771, 721,  683, 813, 774, 1104, 771,
     725, 726,  458, 366, 458, 838,  500, 500, 675, 716, 593, 716, 679, 436,  716, 712, 343, 343,  666,
     343, 1042, 712, 688, 716, 716,  494, 596, 479, 712, 652, 924, 646, 652,  583, 712, 366, 712,  838},
};
/// A line is 1.165 em high; hinting may round each advance up a little, hence the margin.
inline constexpr float kEmPerLine = 1.0f / 1.165f, kMargin = 1.04f;

/// The UTF-8 characters of `s`, each as its bytes.
inline std::vector<std::string_view> Characters(std::string_view s) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

/// A word and the spaces that follow it (kept when the next word stays on its line).
struct Word {
    std::string text, gap;
};
inline std::vector<Word> Words(std::string_view s) {
    std::vector<Word> words;
    size_t i = s.find_first_not_of(' ');
    while (i < s.size()) {
        const size_t j = std::min(s.find(' ', i), s.size()), k = std::min(s.find_first_not_of(' ', j), s.size());
        words.push_back({std::string(s.substr(i, j - i)), std::string(s.substr(j, k - j))});
        i = k;
    }
    return words;
}

}  // namespace fit_detail

/// Width of `text` (UTF-8, one line) at a line height of `size`, in the units of `size`.
inline float LineWidth(std::string_view text, float size, bool bold) {
    float em = 0;
    for (std::string_view c : fit_detail::Characters(text)) {
        const unsigned char b = static_cast<unsigned char>(c[0]);
        em += c.size() == 1 && b >= 32 && b < 127 ? fit_detail::kAdvance[bold ? 1 : 0][b - 32] : 1000;
    }
    return em / 1000.0f * size * fit_detail::kEmPerLine * fit_detail::kMargin;
}

/// Text fitted into a width: the lines joined by '\n', the size to draw them at.
struct Fitted {
    std::string text;
    float size = 0;
    int lines = 1;
};

/// `text` fitted into `width`: on as few lines as fit at no less than three
/// quarters of `size` (at most `maxLines`, broken at spaces into lines of about
/// the same length), at the largest size up to `size` at which they fit; when
/// even `maxLines` lines need less than `minSize`, at `minSize` with the end of
/// the last line cut off and "…" put in its place. A word wider than the width
/// is broken where it reaches it.
inline Fitted Fit(std::string_view text, float width, float size, float minSize, int maxLines, bool bold) {
    using fit_detail::Characters;
    using fit_detail::Word;
    maxLines = std::max(maxLines, 1);
    minSize = std::min(minSize, size);
    if (width <= 0 || size <= 0 || LineWidth(text, size, bold) <= width) return {std::string(text), size, 1};
    // Words, any wider than the width at the smallest size broken into pieces that fit.
    std::vector<Word> words;
    for (Word& w : fit_detail::Words(text)) {
        if (LineWidth(w.text, minSize, bold) <= width) {
            words.push_back(std::move(w));
            continue;
        }
        std::string piece;
        for (std::string_view c : Characters(w.text)) {
            if (!piece.empty() && LineWidth(piece + std::string(c), minSize, bold) > width) {
                words.push_back({piece, ""});
                piece.clear();
            }
            piece += c;
        }
        words.push_back({piece, w.gap});
    }
    const int n = static_cast<int>(words.size());
    if (n == 0) return {std::string(text), size, 1};
    auto line = [&](int i, int j) {  // words [i, j) on one line
        std::string out;
        for (int k = i; k < j; ++k) out += words[size_t(k)].text + (k + 1 < j ? words[size_t(k)].gap : "");
        return out;
    };
    // The breaks into `lines` lines whose widest is narrowest, and its width at a size of 1.
    auto best = [&](int lines, std::vector<int>& breaks) {
        lines = std::min(lines, n);
        // cost[k][j]: the narrowest widest line of words [0, j) on k lines; from[k][j] where its last line starts.
        std::vector<std::vector<float>> cost(size_t(lines) + 1, std::vector<float>(size_t(n) + 1, 1e30f));
        std::vector<std::vector<int>> from(cost.size(), std::vector<int>(size_t(n) + 1, 0));
        cost[0][0] = 0;
        for (int k = 1; k <= lines; ++k)
            for (int j = k; j <= n; ++j)
                for (int i = k - 1; i < j; ++i) {
                    const float c = std::max(cost[size_t(k - 1)][size_t(i)], LineWidth(line(i, j), 1.0f, bold));
                    if (c < cost[size_t(k)][size_t(j)]) cost[size_t(k)][size_t(j)] = c, from[size_t(k)][size_t(j)] = i;
                }
        breaks.assign(size_t(lines) + 1, n);
        for (int k = lines, j = n; k > 0; --k) breaks[size_t(k - 1)] = j = from[size_t(k)][size_t(j)];
        return cost[size_t(lines)][size_t(n)];
    };
    auto join = [&](const std::vector<int>& breaks, float at) {
        std::string out;
        for (size_t k = 0; k + 1 < breaks.size(); ++k) out += (k ? "\n" : "") + line(breaks[k], breaks[k + 1]);
        return Fitted{out, at, int(breaks.size()) - 1};
    };
    std::vector<int> breaks;
    const float least = std::max(minSize, size * 0.75f);
    for (int lines = 1; lines <= maxLines; ++lines) {
        const float widest = best(lines, breaks);
        if (widest * least <= width || (lines == maxLines && widest * minSize <= width))
            return join(breaks, std::min(size, width / widest * 0.99999f));  // within the width after rounding
        if (lines >= n) break;
    }
    // Too long even so: lines filled in turn at the smallest size, the last one cut.
    std::vector<std::string> lines(1);
    int i = 0;
    for (; i < n; ++i) {
        const std::string next = lines.back().empty() ? words[size_t(i)].text
                                                      : lines.back() + words[size_t(i - 1)].gap + words[size_t(i)].text;
        if (LineWidth(next, minSize, bold) <= width) {
            lines.back() = next;
            continue;
        }
        if (int(lines.size()) == maxLines) break;
        lines.push_back(words[size_t(i)].text);
    }
    if (i < n) {
        std::string& last = lines.back();
        std::vector<std::string_view> cs = Characters(last);
        std::string cut = last;
        while (!cs.empty() && LineWidth(cut + "\u2026", minSize, bold) > width) {
            cs.pop_back();
            cut.resize(cs.empty() ? 0 : size_t(cs.back().data() + cs.back().size() - last.data()));
        }
        while (!cut.empty() && cut.back() == ' ') cut.pop_back();
        last = cut + "\u2026";
    }
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k) out += (k ? "\n" : "") + lines[k];
    return {out, minSize, int(lines.size())};
}

}  // namespace pv::text
