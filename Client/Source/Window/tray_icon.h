// The notification-area icon: its hint, its balloon and its menu with the
// single entry that ends the program. Where the desktop has no notification
// area the icon cannot show; Available() tells the window so.
#pragma once

#include <QObject>

#include <functional>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

class TTrayIcon : public QObject {
public:
    TTrayIcon(const QIcon& icon, const QString& hint, QObject* parent = nullptr);
    ~TTrayIcon() override;

    // The desktop has a notification area now.
    static bool Available();
    void Show();
    void ShowBalloon(const QString& title, const QString& text);
    QString Hint() const;
    QMenu* Menu() const { return FMenu; }
    // "退出(&Q)"
    QAction* QuitAction() const { return FQuit; }

    // Main thread: the icon was clicked.
    std::function<void()> OnClick;

private:
    QSystemTrayIcon* FIcon;
    QMenu* FMenu;
    QAction* FQuit;
};
