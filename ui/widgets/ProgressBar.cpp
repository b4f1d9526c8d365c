/*
 * Sets a 0 to 100 range that starts empty, hides the percentage text and applies the flat blue
 * style.
 */
#include "ui/widgets/ProgressBar.h"

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #7DA1DA; border-radius: 2px; background: white; }"
        "QProgressBar::chunk { background-color: #5D8EE8; }"));
}
