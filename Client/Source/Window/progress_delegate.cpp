/*
 * Paints the job list's progress column from each row's state value and display text, and supplies
 * the colours the states use. Other columns and states outside 0..6 fall back to the default
 * drawing. States 4 to 6 get a centred coloured word; states 0 to 3 get a framed bar whose length
 * comes from the percentage parsed from the cell text, with the label drawn over it.
 */
#include "Client/Source/Window/progress_delegate.h"

#include "Client/Source/Window/hls_color.h"
#include "Client/Source/Window/job_list_model.h"
#include "Client/Source/Window/job_texts.h"

#include <QApplication>
#include <QPainter>

#include <cmath>

namespace {

// The words of the states that no longer transfer.
const char* StateWord(int state) {
    // Only states 4, 5 and 6 have a word; nullptr tells paint to draw a bar instead.
    switch (state) {
    case 4: return "排队处理中……";
    case 5: return "完成";
    case 6: return "错误图纸";
    default: return nullptr;
    }
}

// The cell's background as the view draws it (the selection, if any), without its text.
void DrawCellBackground(QPainter* painter, const QStyleOptionViewItem& option) {
    const QWidget* w = option.widget;
    // Uses the view's own style when the option names a widget, so the selection highlight matches
    // the other columns.
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, w);
}

} // namespace

QColor StateColor(int state) {
    switch (state) {
    case 0: return QColor(0xA6, 0xCA, 0xF0);
    case 1:
    case 3: return QColor(0xFF, 0x99, 0x33);
    case 2: return QColor(0x66, 0xCC, 0x33);
    case 4: return QColor(0x00, 0x00, 0x40);
    case 5: return QColor(0x00, 0x80, 0x00);
    case 6: return QColor(0xFF, 0x00, 0x00);
    default: return QColor(0xFF, 0xFF, 0xFF);
    }
}

QColor StateFrameColor(int state) {
    const QColor c = StateColor(state);
    const TRgb d = ColorAdjustLuma(TRgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())}, -35);
    return QColor(d.R, d.G, d.B);
}

QSize TProgressDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The style's height is only raised, never lowered: a hint of 18 gives 22, one of 30 stays 30.
    s.setHeight(std::max(s.height(), kMinRowHeight));
    return s;
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int state = index.data(StateRole).toInt();
    if (index.column() != colProgress || state < 0 || state > 6) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Both return paths restore the painter, so font and pen changes do not carry into the next
    // cell.
    painter->save();
    DrawCellBackground(painter, opt);
    const QRect cell = option.rect;
    if (const char* word = StateWord(state)) {
        painter->setFont(opt.font);
        painter->setPen(StateColor(state));
        painter->drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, QString::fromUtf8(word));
        painter->restore();
        return;
    }
    // A transfer: the bar, then its label over the whole cell.
    const double p = ProgressPercent(index.data(Qt::DisplayRole).toString().toStdString());
    const QColor background = opt.widget ? opt.widget->palette().color(QPalette::Base) : QColor(Qt::white);
    // For a 100x22 cell at 50%: back is 96x20, frame 96x16 and inner 94x14, and the fill is
    // lround(47.0) = 47 pixels.
    const QRect back = cell.adjusted(2, 1, -2, -1);
    painter->fillRect(back, background);
    const QRect frame = back.adjusted(0, 2, 0, -2);
    const QColor frameColor = StateFrameColor(state);
    // The frame is four one-pixel strips on frame's outer rows and columns; inner starts one pixel
    // in, so the fill never covers them.
    painter->fillRect(QRect(frame.left(), frame.top(), frame.width(), 1), frameColor);
    painter->fillRect(QRect(frame.left(), frame.bottom(), frame.width(), 1), frameColor);
    painter->fillRect(QRect(frame.left(), frame.top(), 1, frame.height()), frameColor);
    painter->fillRect(QRect(frame.right(), frame.top(), 1, frame.height()), frameColor);
    const QRect inner = frame.adjusted(1, 1, -1, -1);
    const int fill = static_cast<int>(std::lround(inner.width() * p / 100.0));
    // A fill that rounds to zero leaves only the background inside the frame.
    if (fill > 0) painter->fillRect(QRect(inner.left(), inner.top(), fill, inner.height()), StateColor(state));
    painter->setFont(opt.font);
    painter->setPen(LabelColor());
    // The label is centred on the whole cell, not on the filled part, in the same dark colour for
    // every state.
    painter->drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(ProgressLabel(p)));
    painter->restore();
}
