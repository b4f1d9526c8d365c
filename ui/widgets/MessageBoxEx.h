#pragma once

#include <QMessageBox>
#include <QStringList>

// A message box whose buttons carry the caller's captions, in the caller's order; the answer is
// the index of the pressed caption, or -1 when the box was closed without one.
class MessageBoxEx : public QMessageBox {
    Q_OBJECT

public:
    MessageBoxEx(QMessageBox::Icon icon, const QString& title, const QString& text,
                 const QStringList& captions, QWidget* parent = nullptr);

    // Replaces the caption of the button at index (for example "Yes" by "Stop all").
    void setCaption(int index, const QString& caption);
    QStringList captions() const;

    // Shows the box modally and returns the index of the pressed button.
    int ask();

private:
    QList<QPushButton*> m_buttons;
};
