// Tool bar pictures drawn in code, so that the program needs no image files and its first frame
// waits for no icon theme: looking a picture up in the desktop's icon theme and decoding it took
// longer than building the rest of the tool bar.
#pragma once

#include <QIcon>
#include <QPainter>

#include <functional>

// A square picture of ASize pixels on a transparent ground, drawn by ADraw with antialiasing.
QIcon DrawnPicture(int ASize, const std::function<void(QPainter&)>& ADraw);
