#include "widgets/ToolPicture.h"

#include <QPixmap>

QIcon DrawnPicture(int ASize, const std::function<void(QPainter&)>& ADraw) {
    QPixmap Pm(ASize, ASize);
    Pm.fill(Qt::transparent);
    {
        QPainter P(&Pm);
        P.setRenderHint(QPainter::Antialiasing);
        ADraw(P);
    }
    return QIcon(Pm);
}
