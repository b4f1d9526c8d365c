/*
 * Passes text changes on as Change, and turns mouse releases and double clicks into Click and
 * DblClick.
 */
#include "ui/widgets/StyledTextBox.h"

#include <QMouseEvent>

StyledTextBox::StyledTextBox(QWidget* parent) : QLineEdit(parent) {
    setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #7DA1DA; border-radius: 2px; padding: 1px 4px;"
        " background: white; }"
        "QLineEdit:disabled { background: #EEF2F8; color: #808080; }"));
    connect(this, &QLineEdit::textChanged, this, &StyledTextBox::Change);
}

void StyledTextBox::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    // Only a left-button release inside the box counts, so pressing, dragging out and releasing
    // elsewhere is not a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

void StyledTextBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QLineEdit::mouseDoubleClickEvent(event);
    emit DblClick();
}
