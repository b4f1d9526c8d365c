#pragma once

#include "core/jobs/JobState.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

// The job list: every download and conversion job of this run, one row each, keyed by FileKey.
// It is the only record of a job's state; the job windows write their progress into it and the
// scheduler reads it. A job's state and percentage are data, and its Status text is made from
// them; the other columns are texts, numbers already formatted. The table also remembers which
// row is selected, because every row command acts on that row, whichever view shows it.
//
// Writers ignore failures: a write for a key that is not in the table any more (the row was
// deleted while its job window still reported) is skipped and returns false.
class JobTable : public QAbstractTableModel {
    Q_OBJECT

public:
    // Column positions: Name is the row text, the others are its sub-items 1..10.
    enum Column {
        Name = 0,
        Size,
        Completed,
        Status,
        Speed,
        Path,
        URL,
        OrignalName,
        ConvertType,
        ActionType,
        SizeSave,
        ColumnCount
    };

    explicit JobTable(QObject* parent = nullptr);

    // The header texts, trailing blanks included (they widen the columns on screen).
    static QString headerText(int column);

    // "Key" + the time as HHmmss; when a row already has that key, "_2", "_3", ... is appended
    // so that two jobs created in the same second stay apart.
    QString makeKey(const QTime& time = QTime::currentTime()) const;

    // Adds a row at the bottom; fails (returns false) when the key is present. Keys compare
    // without regard to letter case.
    bool add(const QString& key, const QString& name);
    bool contains(const QString& key) const { return rowOf(key) >= 0; }
    int rowOf(const QString& key) const;
    int count() const { return m_rows.size(); }
    QString keyAt(int row) const;

    // Column access by key. Reading a missing key gives an empty text. The Status column is
    // written only through setState: setText refuses it.
    bool setText(const QString& key, int column, const QString& text);
    QString text(const QString& key, int column) const;
    bool setName(const QString& key, const QString& name) { return setText(key, Name, name); }
    QString textAt(int row, int column) const;

    // The job's state and, while it downloads or converts, its percentage (UnknownPercent when
    // none can be known). A missing key reads as a row just added.
    bool setState(const QString& key, JobState state, int percent = UnknownPercent);
    JobState state(const QString& key) const { return stateAt(rowOf(key)); }
    JobState stateAt(int row) const;
    int percentAt(int row) const;

    // A note shown as the row's tooltip, for instance why a job ended as "Cancelled!".
    bool setNote(const QString& key, const QString& note);
    QString note(const QString& key) const;

    // Whether a job of the list may still write the file at `path` (the file its row names, or,
    // for a download, the file it downloads into): every row but a finished one, since a stopped
    // or failed row (added without starting, stopped, or failed) can be started again. A stopped
    // or failed row of `address` is left out: that address takes up what it left.
    bool holdsTarget(const QString& path, const QString& address = QString()) const;

    // The RTMP play path of a download row; the job table has no column for it, but a row that
    // starts later or again needs it. Kept in memory only, and gone with the row.
    bool setPlayPath(const QString& key, const QString& playPath);
    QString playPath(const QString& key) const;
    // Likewise what a stream download needs to start again (its quality, whether it is live);
    // empty for every other row.
    bool setStreamSpec(const QString& key, const QString& spec);
    QString streamSpec(const QString& key) const;

    // The first row, from the top, in `state`; -1 if none.
    int firstRowIn(JobState state) const;

    // Selection: one row or none (-1).
    int selectedRow() const { return m_selected; }
    QString selectedKey() const { return keyAt(m_selected); }
    void select(int row);
    void selectLast() { select(count() - 1); }
    // Removes the selected row; afterwards no row is selected. False when none is selected.
    bool removeSelected();

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    void selectedRowChanged(int row);

private:
    struct Row {
        QString key;
        QStringList texts;
        JobState state = JobState::New;
        int percent = UnknownPercent;
        QString note;
        QString playPath;
        QString streamSpec;
    };
    QList<Row> m_rows;
    int m_selected = -1;
};
