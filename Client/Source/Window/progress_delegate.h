// Draws the job list's progress column: a framed bar with its percentage
// while a job transfers, a coloured word once it waits, is done or failed.
// Every other column is drawn as usual.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// The colour of a display state (white for states without one).
QColor StateColor(int state);
// The bar's frame: the state colour 35 steps darker on the 0..240 lightness scale.
QColor StateFrameColor(int state);

class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Rows are this tall at least, so that a bar has room.
    static constexpr int kMinRowHeight = 22;
    // The label colour of a bar.
    static QColor LabelColor() { return QColor(0x00, 0x00, 0x40); }
};
