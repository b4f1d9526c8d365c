#include "ui/WindowShape.h"

#include <QWidget>

void ClipWindowToClient(QWidget* window) {
    const bool shown = window->isVisible();
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    // Changing the flags hides a shown window; it comes back where it was.
    if (shown)
        window->show();
}
