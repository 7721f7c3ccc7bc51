// Draws the main window's client area: background, control strip, the
// current picture scaled to fit, the presenter's banner or the status text.
#pragma once

class QPainter;
class QWidget;

// Where a w x h picture goes in a W-wide area of height A that starts at
// row top, aspect ratio kept, centred.
struct ImagePlacement {
    double scale = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool smooth = false;  // smoothed scaling, only when shrinking
};
ImagePlacement PlaceImage(int areaWidth, int areaHeight, int top, int imageWidth, int imageHeight);

// Paints a W x H client area with painter, in device pixels.
void PaintClientArea(QPainter& painter, int width, int height);

// Paint handler of the main window: paints window's whole client area at the
// device's pixel resolution through painter (which draws into the window's
// back buffer, shown in one transfer when the paint ends).
void PaintMainWindow(QWidget* window, QPainter& painter);
