/*
 * Draws a two-panel bar by hand and tracks whether the mouse is over panel 1's text. The link area
 * is recomputed from the current text and width on each use, so painting, hovering and clicking
 * agree on it. SetHot is the one place that changes the hover flag, the cursor and the repaint
 * together.
 */
#include "Client/Source/Window/status_bar.h"

#include <QMouseEvent>
#include <QPainter>

TTrsStatusBar::TTrsStatusBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    // Without mouse tracking, moves with no button held would not reach mouseMoveEvent, and the
    // link could not light up.
    setMouseTracking(true);
    setMinimumWidth(kPanel0Width + kPanel1Width);
}

QString TTrsStatusBar::PanelText(int panel) const {
    return panel == 0 || panel == 1 ? FText[panel] : QString();
}

void TTrsStatusBar::SetPanelText(int panel, const QString& text) {
    if ((panel != 0 && panel != 1) || FText[panel] == text) return;
    FText[panel] = text;
    // When the new text's link no longer lies under the cursor, the hover ends at once rather than
    // on the next mouse move.
    if (panel == 1 && FInHot && !LinkRect().contains(mapFromGlobal(QCursor::pos()))) SetHot(false);
    update();
}

QRect TTrsStatusBar::PanelRect(int panel) const {
    if (panel == 0) return QRect(0, 0, kPanel0Width, height());
    // Panel 1 runs from x=200 to the right edge; its width clamps to 0 if the bar is narrower than
    // panel 0.
    return QRect(kPanel0Width, 0, std::max(width() - kPanel0Width, 0), height());
}

QRect TTrsStatusBar::LinkRect() const {
    const QRect panel = PanelRect(1);
    const int w = fontMetrics().horizontalAdvance(FText[1]);
    // In a 500-wide bar, panel 1 is 300 wide, so a 60-pixel text gives a link from x=320 to x=379.
    return QRect(panel.left() + (panel.width() - w) / 2, 1, w, height() - 1);
}

void TTrsStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    // Sunken panels with a gap between them.
    const QColor shade = palette().color(QPalette::Window).darker(125);
    const QColor light = palette().color(QPalette::Window).lighter(115);
    for (int i = 0; i < 2; ++i) {
        // Panel 1 starts two pixels in, which leaves the gap; dark top and left edges with light
        // bottom and right edges give the sunken look.
        const QRect r = PanelRect(i).adjusted(i == 0 ? 0 : 2, 2, -1, -1);
        p.setPen(shade);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(light);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }
    p.setPen(Qt::black);
    p.drawText(PanelRect(0), Qt::AlignCenter | Qt::TextSingleLine, FText[0]);
    // The notice: plain, or lit as a link while the mouse is on it.
    p.drawText(PanelRect(1), Qt::AlignCenter | Qt::TextSingleLine, FText[1]);
    if (FInHot) {
        const QRect link = LinkRect();
        // The clip keeps the highlight and the underlined redraw inside the link, over the plain
        // text already drawn.
        p.setClipRect(link);
        p.fillRect(link, QColor(0xF1, 0xED, 0xED));
        QFont f = font();
        f.setUnderline(true);
        p.setFont(f);
        p.setPen(QColor(0x00, 0x00, 0xFF));
        p.drawText(link, Qt::AlignCenter | Qt::TextSingleLine, FText[1]);
    }
}

void TTrsStatusBar::SetHot(bool hot) {
    if (hot == FInHot) return;
    FInHot = hot;
    setCursor(hot ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void TTrsStatusBar::mouseMoveEvent(QMouseEvent* event) {
    SetHot(LinkRect().contains(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void TTrsStatusBar::mousePressEvent(QMouseEvent* event) {
    // Without OnLinkClick, a press on the link goes to QWidget like any other press.
    if (LinkRect().contains(event->position().toPoint()) && OnLinkClick) {
        OnLinkClick();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TTrsStatusBar::leaveEvent(QEvent* event) {
    SetHot(false);
    QWidget::leaveEvent(event);
}
