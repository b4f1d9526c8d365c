/*
 * Adds one accept-role button per caption and keeps them in caption order; after the modal run,
 * the clicked button is mapped back to its index.
 */
#include "ui/widgets/MessageBoxEx.h"

#include <QPushButton>

MessageBoxEx::MessageBoxEx(QMessageBox::Icon icon, const QString& title, const QString& text,
                           const QStringList& captions, QWidget* parent)
    : QMessageBox(icon, title, text, QMessageBox::NoButton, parent) {
    for (const QString& caption : captions)
        m_buttons.append(addButton(caption, QMessageBox::AcceptRole));
    // The first caption becomes the default button; with no captions there is none.
    if (!m_buttons.isEmpty())
        setDefaultButton(m_buttons.first());
}

void MessageBoxEx::setCaption(int index, const QString& caption) {
    // Indexes out of range are ignored.
    if (index >= 0 && index < m_buttons.size())
        m_buttons.at(index)->setText(caption);
}

QStringList MessageBoxEx::captions() const {
    QStringList texts;
    for (const QPushButton* b : m_buttons)
        texts.append(b->text());
    return texts;
}

int MessageBoxEx::ask() {
    exec();
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (clickedButton() == m_buttons.at(i))
            return i;
    }
    // Returned when the clicked button is none of the caption buttons.
    return -1;
}
