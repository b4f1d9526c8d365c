#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

// Selects the entry whose text is exactly the given text (letter case counts); a text the list
// does not hold is put in as its first entry and selected.
void selectListText(QComboBox* list, const QString& text);

// The texts of the list's entries, in their order.
QStringList listTexts(const QComboBox* list);
