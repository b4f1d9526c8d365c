/*
 * Combo box helpers: selecting an entry by exact, case-sensitive text, adding it first when
 * missing, and reading all texts.
 */
#include "ui/ListEntries.h"

#include <QComboBox>

void selectListText(QComboBox* list, const QString& text) {
    const int at = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) {
        list->setCurrentIndex(at);
        return;
    }
    list->insertItem(0, text);
    list->setCurrentIndex(0);
}

QStringList listTexts(const QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->itemText(i));
    return texts;
}
