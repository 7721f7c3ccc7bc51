// SPDX-License-Identifier: GPL-3.0-or-later
#include "Painting.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <string>

#include "UiFont.h"
#include "UiTexts.h"
#include "capture/MonitorList.h"
#include "core/ClientState.h"

namespace {

QColor ToColor(Rgb c) {
    return QColor(c.red, c.green, c.blue);
}
const QColor kBackground = ToColor(kBackgroundColour);
const QColor kTopStrip = ToColor(kTopStripColour);
const QColor kBanner = ToColor(kBannerColour);
const QColor kBannerText = ToColor(kBannerTextColour);
const QColor kStatusText = ToColor(kStatusTextColour);
const QColor kNoticeText = ToColor(kNoticeTextColour);

void DrawPicture(QPainter& painter, const ImagePixels& pixels, int w, int h, int W, int A, int T) {
    ImagePlacement place = PlaceImage(W, A, T, w, h);
    // Wraps the shared pixels; the caller's reference keeps them alive.
    QImage image(pixels->data(), w, h, w * 4, QImage::Format_RGB32);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, place.smooth);
    painter.drawImage(QRect(place.x, place.y, place.width, place.height), image, QRect(0, 0, w, h));
}

void DrawBanner(QPainter& painter, int W) {
    QRect banner(0, kBannerTop, W, kBannerBottom - kBannerTop);
    painter.fillRect(banner, kBanner);
    std::string text = BannerText(clientState.selectedMonitor);
    painter.setPen(kBannerText);
    painter.drawText(banner, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(text));
}

// The presenter's name in a viewer's strip, cut with an ellipsis when the
// window is too narrow for it.
void DrawPresenterLine(QPainter& painter, int W, const std::string& line) {
    QRect area(kPresenterLineMargin, 0, W - 2 * kPresenterLineMargin, kTopStripHeight);
    if (area.width() < 1)
        return;
    painter.setPen(kBannerText);
    QString text = painter.fontMetrics().elidedText(QString::fromStdString(line), Qt::ElideRight,
                                                    area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// The notice above the status text (StatusNotice); returns the row where
// the text below it starts.
int DrawNotice(QPainter& painter, const QRect& area, const char* notice) {
    painter.setPen(kNoticeText);
    QRect used;
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromUtf8(notice), &used);
    return used.bottom() + 1 + painter.fontMetrics().lineSpacing();
}

void DrawStatus(QPainter& painter, int W, int H, int T) {
    QRect area(kStatusMargin, T, W - 2 * kStatusMargin, H - T);
    if (area.width() < 1 || area.height() < 1)
        return;
    if (const char* notice = StatusNotice()) {
        area.setTop(DrawNotice(painter, area, notice));
        if (area.height() < 1)
            return;
    }
    painter.setPen(kStatusText);
    std::string text = StatusText(clientState.connected, CopyServerLabel());
    // Several lines start at the top edge; only single lines would be
    // centred vertically, and these texts always have line breaks.
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(text));
}

}  // namespace

// The background around the picture only: every pixel is painted once, so
// a full-screen picture is not preceded by a full-screen fill.
void FillAround(QPainter& painter, int W, int H, const ImagePlacement& place) {
    const int bottom = place.y + place.height;
    painter.fillRect(0, 0, W, place.y, kBackground);
    painter.fillRect(0, bottom, W, H - bottom, kBackground);
    painter.fillRect(0, place.y, place.x, place.height, kBackground);
    const int right = place.x + place.width;
    painter.fillRect(right, place.y, W - right, place.height, kBackground);
}

void PaintClientArea(QPainter& painter, int W, int H) {
    if (W < 1 || H < 1)
        return;
    ShareRole role = clientState.role;
    const std::string presenterLine = PresenterStripText(role, clientState.fullScreen);
    int T = TopStripHeight(role, !presenterLine.empty());
    int A = std::max(1, H - T);

    ImagePixels pixels;
    int32_t w = 0;
    int32_t h = 0;
    bool haveImage = TakeDisplayFrame(pixels, w, h);
    bool drawImage = haveImage && role != ShareRole::Idle;
    if (drawImage)
        FillAround(painter, W, H, PlaceImage(W, A, T, w, h));
    else
        painter.fillRect(0, 0, W, H, kBackground);
    if (T == kTopStripHeight)
        painter.fillRect(0, 0, W, kTopStripHeight, kTopStrip);

    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setFont(MakeUiFont(kFontCellHeight, kFontWeight));
    if (!presenterLine.empty())
        DrawPresenterLine(painter, W, presenterLine);
    if (drawImage) {
        DrawPicture(painter, pixels, w, h, W, A, T);
        if (role == ShareRole::Sharing)
            DrawBanner(painter, W);
    } else {
        DrawStatus(painter, W, H, T);
    }
}

void PaintMainWindow(QWidget* window, QPainter& painter) {
    // Layout sizes are device pixels; draw in them even if the toolkit
    // scales logical coordinates, so the picture stays sharp.
    double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    int W = static_cast<int>(std::lround(window->width() * ratio));
    int H = static_cast<int>(std::lround(window->height() * ratio));
    if (W < 1 || H < 1)
        return;
    painter.save();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    PaintClientArea(painter, W, H);
    painter.restore();
}
