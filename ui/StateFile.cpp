#include "ui/StateFile.h"

#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

void watchState(QWidget* owner, const JobTable& jobs, const JobScheduler& scheduler) {
    const QString path = qEnvironmentVariable("VIDMORA_STATE_FILE");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(owner);
    auto last = std::make_shared<QString>();
    // Ticks that come late tell how long the event loop was held up; each one beyond 25 ms is
    // logged beside the state, with the time of day in ms, for the benchmarks.
    auto sinceTick = std::make_shared<QElapsedTimer>();
    sinceTick->start();
    QObject::connect(timer, &QTimer::timeout, owner, [path, &jobs, &scheduler, last, sinceTick] {
        const qint64 late = sinceTick->restart() - 50;
        if (late > 25) {
            QFile stalls(path + QStringLiteral(".stalls"));
            if (stalls.open(QIODevice::WriteOnly | QIODevice::Append))
                stalls.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' +
                             QByteArray::number(late) + '\n');
        }
        // Popups: whether a list or menu is open, which takes the keys typed next.
        QString text = QStringLiteral("ProcessCount=%1\nWorkingForms=%2\nTopLevels=%3\nPopups=%4\n")
                           .arg(scheduler.ProcessCount)
                           .arg(scheduler.workingCount())
                           .arg(QApplication::topLevelWidgets().size())
                           .arg(QApplication::activePopupWidget() ? 1 : 0);
        // What a user sees of each window: its caption, texts and where its buttons are.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            text += QStringLiteral("Window\t%1\n").arg(window->windowTitle());
            for (QWidget* child : window->findChildren<QWidget*>()) {
                if (!child->isVisibleTo(window))
                    continue;
                // A check box reacts only near its box and text, not across its whole width.
                const bool checkable =
                    qobject_cast<QCheckBox*>(child) || qobject_cast<QRadioButton*>(child);
                const QPoint centre = child->mapToGlobal(checkable ? QPoint(8, child->height() / 2)
                                                                   : child->rect().center());
                if (auto* label = qobject_cast<QLabel*>(child))
                    text += QStringLiteral("\tLabel\t%1\n").arg(label->text());
                else if (auto* button = qobject_cast<QAbstractButton*>(child))
                    text += QStringLiteral("\tButton\t%1\t%2,%3\n")
                                .arg(button->text())
                                .arg(centre.x())
                                .arg(centre.y());
                else if (auto* edit = qobject_cast<QLineEdit*>(child))
                    text += QStringLiteral("\tEdit\t%1\n").arg(edit->text());
                else if (auto* combo = qobject_cast<QComboBox*>(child)) {
                    text += QStringLiteral("\tCombo\t%1\t%2,%3\n")
                                .arg(combo->currentText())
                                .arg(centre.x())
                                .arg(centre.y());
                    // The entries of a short list (a choice of qualities, say); the long format
                    // list would only make the file large.
                    if (combo->count() <= 10) {
                        for (int i = 0; i < combo->count(); ++i)
                            text += QStringLiteral("\tComboItem\t%1\n").arg(combo->itemText(i));
                    }
                } else if (auto* view = qobject_cast<QAbstractItemView*>(child);
                           view && view->model() == &jobs) {
                    // Each job row in sight, by its key, where a click reaches it.
                    for (int row = 0; row < jobs.count(); ++row) {
                        const QRect cell = view->visualRect(jobs.index(row, 0));
                        if (!view->viewport()->rect().contains(cell.center()))
                            continue;
                        const QPoint at = view->viewport()->mapToGlobal(cell.center());
                        text += QStringLiteral("\tItem\t%1\t%2,%3\n")
                                    .arg(jobs.keyAt(row))
                                    .arg(at.x())
                                    .arg(at.y());
                    }
                }
            }
            if (auto* menu = qobject_cast<QMenu*>(window)) {
                for (QAction* action : menu->actions()) {
                    if (!action->isVisible() || action->isSeparator())
                        continue;
                    const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
                    text += QStringLiteral("\tAction\t%1\t%2,%3\n")
                                .arg(action->text())
                                .arg(at.x())
                                .arg(at.y());
                }
            }
        }
        for (int row = 0; row < jobs.count(); ++row) {
            QStringList cells{QStringLiteral("Row"), jobs.keyAt(row)};
            for (int column = 0; column < JobTable::ColumnCount; ++column)
                cells << jobs.textAt(row, column);
            // The row's tooltip, on one line.
            cells << jobs.note(jobs.keyAt(row)).simplified();
            text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
        if (text == *last)
            return;
        // Replaced by a rename, so a reader never sees half a file; not synced to disk, which
        // could hold up the event loop for seconds while encoders write.
        const QString temporary = path + QStringLiteral(".new");
        QFile file(temporary);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const bool written = file.write(text.toUtf8()) >= 0;
            file.close();
            if (written && std::rename(QFile::encodeName(temporary).constData(),
                                       QFile::encodeName(path).constData()) == 0)
                *last = text;
        }
    });
    timer->start(50);
}
