/*
 * Sets a tree view up as a flat, read-only list with single row selection, and turns file drops
 * and the paste key into calls of the OnFilesDropped and OnPaste callbacks its owner sets. Drags
 * are accepted only while their data carries a file list; the context menu is left to the owner
 * through customContextMenuRequested.
 */
#include "Client/Source/Window/job_list_view.h"

#include "Client/Source/Window/clipboard_files.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>

TJobListView::TJobListView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Every row has one height, so the view can lay out rows without measuring each.
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(16, 16));
    // Right clicks emit customContextMenuRequested instead of calling contextMenuEvent.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    setAcceptDrops(true);
    // Drops land on the viewport, so it has to accept them as well as the view.
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    header()->setStretchLastSection(false);
}

int TJobListView::SelectedRow() const {
    // No selection model exists before a model is set; that case also yields -1.
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TJobListView::dragEnterEvent(QDragEnterEvent* event) {
    if (HasFileList(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The enter test is repeated on every move, so the base view's own per-item drop rules never
// refuse the drag.
void TJobListView::dragMoveEvent(QDragMoveEvent* event) {
    if (HasFileList(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TJobListView::dropEvent(QDropEvent* event) {
    const std::vector<std::string> files = FileListFromMime(event->mimeData());
    // Dropped data with no usable file is refused even though the drag was accepted.
    if (files.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (OnFilesDropped) OnFilesDropped(files);
}

void TJobListView::keyPressEvent(QKeyEvent* event) {
    // Caught before the base handler; accepted even without OnPaste, so the key goes no further.
    if (event->matches(QKeySequence::Paste)) {
        if (OnPaste) OnPaste();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}
