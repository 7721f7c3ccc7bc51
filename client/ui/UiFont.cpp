// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiFont.h"

#include <QFontMetricsF>
#include <QStringList>
#include <cmath>
#include <map>
#include <utility>

QFont MakeUiFont(int cellHeight, int weight) {
    // Measuring costs a font lookup; the window asks for the same two fonts
    // again and again (once per paint), so keep the results.
    static std::map<std::pair<int, int>, QFont> made;
    auto found = made.find({cellHeight, weight});
    if (found != made.end())
        return found->second;

    QFont font;
    font.setFamilies(
        {"맑은 고딕", "Malgun Gothic", "NanumGothic", "Noto Sans CJK KR", "Noto Sans KR"});
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    // The height is that of the whole character cell, as the pixel sizes of
    // the layout assume; Qt sizes fonts by their em, so convert.
    constexpr int kProbe = 100;
    font.setPixelSize(kProbe);
    QFontMetricsF metrics(font);
    double cell = metrics.ascent() + metrics.descent();
    int em = cell > 0 ? static_cast<int>(std::lround(cellHeight * kProbe / cell)) : cellHeight;
    font.setPixelSize(em < 1 ? 1 : em);
    made.emplace(std::make_pair(cellHeight, weight), font);
    return font;
}
