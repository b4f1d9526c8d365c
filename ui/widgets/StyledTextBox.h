#pragma once

#include <QLineEdit>

// The program's text box: a flat line edit that reports changes, clicks and double clicks, and
// carries a Tag for the code that groups controls.
class StyledTextBox : public QLineEdit {
    Q_OBJECT

public:
    explicit StyledTextBox(QWidget* parent = nullptr);

    QString Tag;

signals:
    void Change();
    void Click();
    void DblClick();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
