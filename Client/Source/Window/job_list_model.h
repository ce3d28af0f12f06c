// The job list's rows as a table model: one row per job the controller
// showed, in the order it showed them, with the job as the row's data, its
// display state and the progress column's text. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QString>

#include <vector>

class TFileAttrib;

// Columns: file name, size, progress (drawn by TProgressDelegate), and an
// empty fourth one.
enum TJobColumn { colName = 0, colSize = 1, colProgress = 2, colExtra = 3, colCount = 4 };
// Roles beyond Qt's: the display state (int) and the job (TFileAttrib*).
enum TJobRole { StateRole = Qt::UserRole + 1, JobRole };

class TJobListModel : public QAbstractTableModel {
public:
    explicit TJobListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A row for the job at the end. A job's file name and size never change
    // once it has a row, so rows read them without the job list's lock.
    void AddRow(TFileAttrib* job, int state);
    void Clear();
    // The first row whose job is job; -1 when none.
    int FindRow(const TFileAttrib* job) const;
    TFileAttrib* Job(int row) const;
    int State(int row) const;
    void SetState(int row, int state);
    QString ProgressText(int row) const;
    void SetProgressText(int row, const QString& text);

private:
    struct TRow {
        TFileAttrib* Job;
        int State;
        QString Progress;
    };
    void RowChanged(int row);
    // The picture of a state, drawn once: the view asks for it on every repaint of a row.
    QPixmap StatePicture(int state) const;
    std::vector<TRow> FRows;
    // By state + 1: the blank picture of a row without a state first.
    mutable std::vector<QPixmap> FPictures;
};
