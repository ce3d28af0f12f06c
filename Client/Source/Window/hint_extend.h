// THintExtend gives one control hints that depend on where the mouse is: a
// handler names the hint for a point together with an identity (a row, say),
// and when the mouse reaches a point of another identity the hint on screen
// is cancelled, so the next one shows the new text. It watches the control's
// events (and its viewport's, where a scrolled view gets its mouse); it only
// switches mouse tracking on, so that every move reaches it, and back off
// when it leaves the control.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class QHelpEvent;
class QWidget;

// The control's dynamic property that switches its hints on (true) or off.
inline constexpr const char* kShowHintProperty = "ShowHint";

// Gives the hint text and its identity for the point (x, y) of the source's
// client area; an identity of 0 means no hint there. Main thread.
using THintCheckEvent = std::function<void(QWidget* source, int x, int y, std::string& hintStr, int32_t& showId)>;
// Decides about a hint that is about to show: clearing canShow suppresses it. Main thread.
using TShowHintEvent = std::function<void(std::string& hintStr, bool& canShow, const QHelpEvent& hintInfo)>;

class THintExtend : public QObject {
public:
    explicit THintExtend(QObject* owner = nullptr);
    // The control, if any, is left as it was before the extender came.
    ~THintExtend() override;

    QWidget* Control() const { return FControl; }
    // Moves the extender to another control (nullptr: none).
    void SetControl(QWidget* value);
    void SetOnShowHint(TShowHintEvent handler) { FOnShowHint = std::move(handler); }
    void SetOnHintCheck(THintCheckEvent handler) { FOnHintCheck = std::move(handler); }
    // The identity of the hint now shown; 0 when none.
    int32_t ShowID() const { return FShowID; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The control is being destroyed: forget it.
    void Notification(QObject* component);
    void Unhook();
    bool HintsOn() const;
    // The widget that receives the control's mouse: its viewport, or itself.
    QWidget* MouseTarget() const;
    bool HintShowRequest(QWidget* target, QHelpEvent* help);

    int32_t FShowID = 0;
    QWidget* FControl = nullptr;
    TShowHintEvent FOnShowHint;
    THintCheckEvent FOnHintCheck;
    QMetaObject::Connection FDestroyed;
    bool FSavedTracking = false; // the mouse target's tracking before the extender came
};
