/*
 * Holds the job list as a flat Qt table model, with one Row per job kept in insertion order. Rows
 * are found by a linear, case-insensitive key search, and writers look up the row by key before
 * changing it. The Status column is not stored; it is made from each row's state and percentage
 * whenever it is read. Changes reach views through the model's insert, remove and dataChanged
 * notifications. The selected row is an index that select and removeSelected keep either within
 * range or -1.
 */
#include "core/jobs/JobTable.h"

#include <QDir>

JobTable::JobTable(QObject* parent) : QAbstractTableModel(parent) {}

// Any section outside the columns gives an empty header.
QString JobTable::headerText(int column) {
    switch (column) {
    case Name:
        return QStringLiteral("Name               ");
    case Size:
        return QStringLiteral("Size");
    case Completed:
        return QStringLiteral("Completed");
    case Status:
        return QStringLiteral("Status                                        ");
    case Speed:
        return QStringLiteral("Speed");
    case Path:
        return QStringLiteral("Path");
    case URL:
        return QStringLiteral("URL");
    case OrignalName:
        return QStringLiteral("OrignalName");
    case ConvertType:
        return QStringLiteral("ConvertType");
    case ActionType:
        return QStringLiteral("ActionType");
    case SizeSave:
        return QStringLiteral("SizeSave");
    default:
        return QString();
    }
}

// Example: at 14:05:09 this gives "Key140509"; if that key is taken, "Key140509_2", then "_3". The
// loop ends because the table holds finitely many rows.
QString JobTable::makeKey(const QTime& time) const {
    const QString base = QStringLiteral("Key") + time.toString(QStringLiteral("HHmmss"));
    // contains ignores letter case, so a key that differs only in case also counts as taken.
    if (!contains(base))
        return base;
    for (int n = 2;; ++n) {
        const QString key = base + QLatin1Char('_') + QString::number(n);
        if (!contains(key))
            return key;
    }
}

bool JobTable::add(const QString& key, const QString& name) {
    if (contains(key))
        return false;
    Row row;
    row.key = key;
    // Every row gets one text per column, so any later texts[column] with a valid column is in
    // range.
    for (int c = 0; c < ColumnCount; ++c)
        row.texts.append(QString());
    row.texts[Name] = name;
    const int at = m_rows.size();
    // The insert notifications wrap the append so that views add the row at the bottom.
    beginInsertRows(QModelIndex(), at, at);
    m_rows.append(row);
    endInsertRows();
    return true;
}

int JobTable::rowOf(const QString& key) const {
    for (int r = 0; r < m_rows.size(); ++r) {
        // A linear scan; the first row whose key matches, ignoring case, wins.
        if (m_rows[r].key.compare(key, Qt::CaseInsensitive) == 0)
            return r;
    }
    return -1;
}

QString JobTable::keyAt(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row].key : QString();
}

bool JobTable::setText(const QString& key, int column, const QString& text) {
    const int r = rowOf(key);
    // Status is refused because it is made from the state; a missing key or a column out of range
    // also gives false.
    if (r < 0 || column < 0 || column >= ColumnCount || column == Status)
        return false;
    // An unchanged text sends no notification, but the call still reports success.
    if (m_rows[r].texts[column] != text) {
        m_rows[r].texts[column] = text;
        const QModelIndex at = index(r, column);
        emit dataChanged(at, at, {Qt::DisplayRole});
    }
    return true;
}

QString JobTable::text(const QString& key, int column) const {
    return textAt(rowOf(key), column);
}

QString JobTable::textAt(int row, int column) const {
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= ColumnCount)
        return QString();
    const Row& at = m_rows[row];
    // The Status column is made here from the state and percentage, so it cannot drift from them.
    return column == Status ? statusText(at.state, at.percent) : at.texts[column];
}

bool JobTable::setState(const QString& key, JobState state, int percent) {
    const int r = rowOf(key);
    if (r < 0)
        return false;
    // Only a downloading or converting job has a percentage.
    if (state != JobState::Downloading && state != JobState::Converting)
        percent = UnknownPercent;
    Row& row = m_rows[r];
    // The old text is taken before the row changes, so the comparison below sees both texts.
    const QString before = statusText(row.state, row.percent);
    row.state = state;
    row.percent = percent;
    // Views see the text; a stopped job that turns out failed looks the same to them.
    if (statusText(state, percent) != before) {
        const QModelIndex at = index(r, Status);
        emit dataChanged(at, at, {Qt::DisplayRole});
    }
    return true;
}

JobState JobTable::stateAt(int row) const {
    // An index out of range reads as New, like the missing key that state() passes in as -1.
    return row >= 0 && row < m_rows.size() ? m_rows[row].state : JobState::New;
}

int JobTable::percentAt(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row].percent : UnknownPercent;
}

bool JobTable::setNote(const QString& key, const QString& note) {
    const int r = rowOf(key);
    if (r < 0)
        return false;
    m_rows[r].note = note;
    // The tooltip shows on every cell of the row, so the whole row is marked changed.
    emit dataChanged(index(r, 0), index(r, ColumnCount - 1), {Qt::ToolTipRole});
    return true;
}

QString JobTable::note(const QString& key) const {
    const int r = rowOf(key);
    return r < 0 ? QString() : m_rows[r].note;
}

bool JobTable::holdsTarget(const QString& path, const QString& address) const {
    // Both sides go through cleanPath, so "a//b/./c.mp4" and "a/b/c.mp4" compare equal.
    const QString wanted = QDir::cleanPath(path);
    const auto same = [&wanted](const QString& folder, const QString& name) {
        // An empty name never matches, so a row without a file name cannot hold a folder.
        if (name.isEmpty())
            return false;
        QString full = folder;
        // Example: the folder "C:/dl" and the name "a.mp4" give "C:/dl/a.mp4", as do "C:/dl/" and
        // "a.mp4".
        if (!full.endsWith(QLatin1Char('/')))
            full += QLatin1Char('/');
        return QDir::cleanPath(full + name) == wanted;
    };
    for (const Row& row : m_rows) {
        if (row.state == JobState::Finished)
            continue;
        // Stopped and failed rows of the same address are skipped only when an address is given;
        // with an empty address every unfinished row is checked.
        if (!address.isEmpty() &&
            (row.state == JobState::Stopped || row.state == JobState::Failed) &&
            row.texts[URL] == address)
            continue;
        const QString& folder = row.texts[Path];
        if (same(folder, row.texts[Name]))
            return true;
        // A row whose ActionType is not "Convert" is also checked against OrignalName, the file
        // its download writes into.
        if (row.texts[ActionType] != QLatin1String("Convert") &&
            same(folder, row.texts[OrignalName]))
            return true;
    }
    return false;
}

bool JobTable::setPlayPath(const QString& key, const QString& playPath) {
    const int r = rowOf(key);
    if (r < 0)
        return false;
    m_rows[r].playPath = playPath;
    return true;
}

QString JobTable::playPath(const QString& key) const {
    const int r = rowOf(key);
    return r < 0 ? QString() : m_rows[r].playPath;
}

bool JobTable::setStreamSpec(const QString& key, const QString& spec) {
    const int r = rowOf(key);
    if (r < 0)
        return false;
    m_rows[r].streamSpec = spec;
    return true;
}

QString JobTable::streamSpec(const QString& key) const {
    const int r = rowOf(key);
    return r < 0 ? QString() : m_rows[r].streamSpec;
}

int JobTable::firstRowIn(JobState state) const {
    // Scans from the top, so the earliest queued row is started first.
    for (int r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].state == state)
            return r;
    }
    return -1;
}

void JobTable::select(int row) {
    // Any index out of range becomes -1, so selecting past the end clears the selection.
    if (row < 0 || row >= m_rows.size())
        row = -1;
    // No signal is sent when the selection does not change.
    if (row == m_selected)
        return;
    m_selected = row;
    emit selectedRowChanged(row);
}

bool JobTable::removeSelected() {
    const int r = m_selected;
    if (r < 0)
        return false;
    // The selection is cleared before the removal starts, so nothing run from the view's
    // notifications reads the departing row as selected.
    m_selected = -1;
    beginRemoveRows(QModelIndex(), r, r);
    m_rows.removeAt(r);
    endRemoveRows();
    // A view may have moved its selection to a neighbour while the row went; none stays selected.
    m_selected = -1;
    emit selectedRowChanged(-1);
    return true;
}

int JobTable::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows or columns.
    return parent.isValid() ? 0 : m_rows.size();
}

int JobTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant JobTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const Row& row = m_rows[index.row()];
    if (role == Qt::DisplayRole)
        return textAt(index.row(), index.column());
    // An empty note gives no tooltip at all rather than an empty one.
    if (role == Qt::ToolTipRole && !row.note.isEmpty())
        return row.note;
    return QVariant();
}

QVariant JobTable::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the column headers have text; vertical headers and other roles fall back to the
    // default.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headerText(section);
    return QVariant();
}
