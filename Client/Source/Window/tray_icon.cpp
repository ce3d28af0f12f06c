/*
 * Wraps a QSystemTrayIcon with a tooltip, a context menu holding one quit action, and an OnClick
 * callback fired on single and double clicks; other activation reasons do not reach OnClick.
 */
#include "Client/Source/Window/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(const QIcon& icon, const QString& hint, QObject* parent)
    : QObject(parent), FIcon(new QSystemTrayIcon(icon, this)), FMenu(new QMenu), FQuit(nullptr) {
    FIcon->setToolTip(hint);
    FQuit = FMenu->addAction(QString::fromUtf8("退出(&Q)"));
    FIcon->setContextMenu(FMenu);
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && OnClick) OnClick();
    });
}

TTrayIcon::~TTrayIcon() {
    delete FMenu; // a menu has no parent object when it is a tray icon's
}

bool TTrayIcon::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::Show() {
    FIcon->show();
}

void TTrayIcon::ShowBalloon(const QString& title, const QString& text) {
    // Without a notification area, the balloon is skipped without any notice.
    if (Available()) FIcon->showMessage(title, text, FIcon->icon());
}

QString TTrayIcon::Hint() const {
    return FIcon->toolTip();
}
