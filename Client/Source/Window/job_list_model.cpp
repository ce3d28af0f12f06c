/*
 * Holds one row per added job, in the order added, and serves the rows to the view through Qt's
 * roles: the name column shows the file name after the last '/', the size column the formatted
 * size, and the progress column the stored text. State and progress text change only through
 * SetState and SetProgressText, which skip out-of-range rows and unchanged values and otherwise
 * signal the whole row as changed. Rows are found by job pointer with a linear scan, so callers
 * look a row up with FindRow before each update.
 */
#include "Client/Source/Window/job_list_model.h"

#include "Client/Source/Window/images.h"
#include "Client/Source/Window/job_texts.h"
#include "Client/Source/file_attrib.h"

namespace {

// Only '/' splits: "dir/a.dwg" gives "a.dwg", a path without one comes back whole, and one ending
// in '/' gives an empty name.
QString NamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

TJobListModel::TJobListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TJobListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows, and no row has children.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TJobListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

Qt::ItemFlags TJobListModel::flags(const QModelIndex& index) const {
    // No ItemIsEditable, so every cell is read-only; an invalid index gets no flags at all.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant TJobListModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked; a column past colExtra falls through to each role's default.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TRow& r = FRows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case colName: return NamePart(r.Job->Filename());
        case colSize: return QString::fromStdString(FormatFileSize(r.Job->Size()));
        // The stored text as it is, empty for a new row.
        case colProgress: return r.Progress;
        default: return QString();
        }
    case Qt::DecorationRole:
        if (index.column() != colName) return {};
        // The state picture appears only in the name column, in front of the file name.
        return StatePicture(r.State);
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case colSize: return int(Qt::AlignRight | Qt::AlignVCenter);
        case colProgress: return int(Qt::AlignCenter);
        default: return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case StateRole: return r.State;
    // The raw pointer wrapped as void*; a reader casts it back to TFileAttrib*.
    case JobRole: return QVariant::fromValue(static_cast<void*>(r.Job));
    default: return {};
    }
}

void TJobListModel::AddRow(TFileAttrib* job, int state) {
    // The current count is the new row's index, so the row is appended; the begin/end pair must
    // bracket the push_back for views to stay in step.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    // A new row starts with empty progress text.
    FRows.push_back({job, state, QString()});
    endInsertRows();
}

void TJobListModel::Clear() {
    // A reset rather than a row removal: views drop every row and their selection at once.
    beginResetModel();
    FRows.clear();
    endResetModel();
}

int TJobListModel::FindRow(const TFileAttrib* job) const {
    // Linear scan; with the same job in two rows, the earlier wins.
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].Job == job) return static_cast<int>(i);
    return -1;
}

TFileAttrib* TJobListModel::Job(int row) const {
    // Out-of-range rows give nullptr here, -1 from State and an empty string from ProgressText, so
    // a caller may pass SelectedRow()'s -1 straight in.
    return row >= 0 && row < rowCount() ? FRows[static_cast<size_t>(row)].Job : nullptr;
}

int TJobListModel::State(int row) const {
    return row >= 0 && row < rowCount() ? FRows[static_cast<size_t>(row)].State : -1;
}

QString TJobListModel::ProgressText(int row) const {
    return row >= 0 && row < rowCount() ? FRows[static_cast<size_t>(row)].Progress : QString();
}

void TJobListModel::SetState(int row, int state) {
    // A row of -1 from a failed FindRow lands here and does nothing; an unchanged value emits no
    // signal and costs no repaint.
    if (row < 0 || row >= rowCount() || FRows[static_cast<size_t>(row)].State == state) return;
    FRows[static_cast<size_t>(row)].State = state;
    RowChanged(row);
}

void TJobListModel::SetProgressText(int row, const QString& text) {
    if (row < 0 || row >= rowCount() || FRows[static_cast<size_t>(row)].Progress == text) return;
    FRows[static_cast<size_t>(row)].Progress = text;
    RowChanged(row);
}

QPixmap TJobListModel::StatePicture(int state) const {
    // Filled on the first call; FPictures is mutable so that the const data() can fill it.
    if (FPictures.empty()) {
        // No picture for a row without a state, but its room, so that all names line up.
        FPictures.push_back(BlankStateImage());
        for (int i = 0; i < kStateImageCount; ++i) FPictures.push_back(StateImage(i));
    }
    if (state < 0) return FPictures.front();
    // Example: state 2 reads FPictures[3]; a state of kStateImageCount or more gives a null
    // pixmap, a negative one the blank.
    return state < kStateImageCount ? FPictures[static_cast<size_t>(state) + 1] : QPixmap();
}

void TJobListModel::RowChanged(int row) {
    // The whole row, columns 0 to colCount - 1, since the state picture and the progress text sit
    // in different columns.
    emit dataChanged(index(row, 0), index(row, colCount - 1));
}
