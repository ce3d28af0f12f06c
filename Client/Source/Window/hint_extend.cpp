#include "Client/Source/Window/hint_extend.h"

#include <QAbstractScrollArea>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

// Attaches to one control at a time through event filters. SetControl installs them and forces
// mouse tracking on; Unhook removes them and restores the saved tracking. The destroyed signal
// only clears the pointer, because the dying object needs no cleanup. Mouse moves ask the check
// handler for the identity under the cursor; tool-tip requests go to the show handler if one is
// set, and otherwise to the check handler.
THintExtend::THintExtend(QObject* owner) : QObject(owner) {}

THintExtend::~THintExtend() {
    Unhook();
}

void THintExtend::SetControl(QWidget* value) {
    if (value == FControl) return;
    // The old control is released before the new one is hooked, so its own tracking is restored
    // first.
    Unhook();
    if (!value) return;
    FControl = value;
    FControl->installEventFilter(this);
    QWidget* t = MouseTarget();
    if (t != FControl) t->installEventFilter(this);
    // Saved before tracking is forced on, so Unhook can put back the target's own setting.
    FSavedTracking = t->hasMouseTracking();
    t->setMouseTracking(true);
    FDestroyed = connect(FControl, &QObject::destroyed, this, [this](QObject* c) { Notification(c); });
}

void THintExtend::Unhook() {
    if (!FControl) return;
    FControl->removeEventFilter(this);
    QWidget* t = MouseTarget();
    if (t != FControl) t->removeEventFilter(this);
    t->setMouseTracking(FSavedTracking);
    disconnect(FDestroyed);
    FControl = nullptr;
    FShowID = 0;
}

void THintExtend::Notification(QObject* component) {
    // Qt drops the filters of a destroyed object itself.
    if (component != FControl) return;
    disconnect(FDestroyed);
    FControl = nullptr;
    FShowID = 0;
}

QWidget* THintExtend::MouseTarget() const {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(FControl)) return area->viewport();
    return FControl;
}

bool THintExtend::HintsOn() const {
    return FControl && FControl->property(kShowHintProperty).toBool();
}

bool THintExtend::eventFilter(QObject* watched, QEvent* event) {
    QWidget* target = MouseTarget();
    // The property is read on every event, so switching it takes effect at once. With a scroll
    // area, only the viewport's events count, not the control's own.
    if (!HintsOn() || watched != target) return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        if (FOnHintCheck) {
            const QPoint pt = static_cast<QMouseEvent*>(event)->position().toPoint();
            std::string hint;
            int32_t showId = FShowID;
            FOnHintCheck(FControl, pt.x(), pt.y(), hint, showId);
            if (FShowID != 0 && FShowID != showId) {
                FShowID = 0;
                QToolTip::hideText();
            }
        }
        // The move is never consumed, so the control still sees it.
        return false;
    case QEvent::ToolTip:
        return HintShowRequest(target, static_cast<QHelpEvent*>(event));
    default:
        return false;
    }
}

bool THintExtend::HintShowRequest(QWidget* target, QHelpEvent* help) {
    if (FOnShowHint) {
        std::string hint = FControl->toolTip().toStdString();
        bool canShow = true;
        FOnShowHint(hint, canShow, *help);
        // Left unconsumed, the event lets Qt show the control's own tool tip.
        if (canShow) return false;
        QToolTip::hideText();
        return true;
    }
    if (!FOnHintCheck) return false;
    std::string hint = FControl->toolTip().toStdString();
    int32_t showId = 0;
    FOnHintCheck(FControl, help->pos().x(), help->pos().y(), hint, showId);
    if (showId != 0 && !hint.empty()) {
        FShowID = showId;
        QToolTip::showText(help->globalPos(), QString::fromStdString(hint), target);
    } else {
        FShowID = 0;
        QToolTip::hideText();
    }
    return true;
}
