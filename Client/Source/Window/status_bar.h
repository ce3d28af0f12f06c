// The window's status bar: panel 0 shows the connection state; panel 1, to
// the bar's right edge, shows the upgrade notice as a link that lights up
// under the mouse and asks the upgrade question when pressed.
#pragma once

#include <QWidget>

#include <functional>

class TTrsStatusBar : public QWidget {
public:
    explicit TTrsStatusBar(QWidget* parent = nullptr);

    static constexpr int kHeight = 22;
    static constexpr int kPanel0Width = 200;
    static constexpr int kPanel1Width = 150;

    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    QRect PanelRect(int panel) const;
    // The link: as wide as the notice's text, centred in panel 1, from one
    // pixel below the bar's top to its bottom.
    QRect LinkRect() const;
    // The mouse is over the link.
    bool InHot() const { return FInHot; }

    // Main thread: a mouse button was pressed on the link.
    std::function<void()> OnLinkClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetHot(bool hot);
    QString FText[2];
    bool FInHot = false;
};
