#pragma once

#include <QProgressBar>

// A flat progress bar in the program's blue; its value runs from 0 to 100.
class ProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit ProgressBar(QWidget* parent = nullptr);
};
