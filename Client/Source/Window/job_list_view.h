// The job list control: a report-style view without headers that takes the
// files dropped on it and Ctrl+V, and hands both to its owner.
#pragma once

#include <QTreeView>

#include <functional>
#include <string>
#include <vector>

class TJobListView : public QTreeView {
public:
    explicit TJobListView(QWidget* parent = nullptr);

    // Main thread: files were dropped on the list (local paths, in order).
    std::function<void(const std::vector<std::string>&)> OnFilesDropped;
    // Main thread: the paste key was pressed in the list.
    std::function<void()> OnPaste;

    // The selected row; -1 when none.
    int SelectedRow() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
