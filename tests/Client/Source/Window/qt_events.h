// Events as the toolkit delivers them to a widget: a mouse move without
// buttons, and the request for a hint once the mouse has rested.
#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QWidget>

inline void SendMouseMove(QWidget* w, QPoint p) {
    QMouseEvent ev(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

inline void SendHintRequest(QWidget* w, QPoint p) {
    QHelpEvent ev(QEvent::ToolTip, p, w->mapToGlobal(p));
    QApplication::sendEvent(w, &ev);
}
