// What the transfer controller shows and asks: the job list's rows, the
// status bar, the notification-area icon. The Qt window implements it; the
// console front-end and tests have their own. Every call comes on the main
// thread.
#pragma once

#include <string>

class TFileAttrib;

class ITrsView {
public:
    virtual ~ITrsView() = default;
    // A row for the job at the end of the list (AddListItem).
    virtual void AddListItem(TFileAttrib* job) = 0;
    // Removes every row.
    virtual void ClearListItems() = 0;
    // The job's display state changed (UpdateItemState); state as UpdateItemState computes it.
    virtual void ItemStateChanged(TFileAttrib* job, int state) = 0;
    // The job's progress column text; false when the job has no row.
    virtual bool ItemProgressChanged(TFileAttrib* job, const std::string& text) = 0;
    // Text of a status-bar panel (0: connection state).
    virtual void SetStatusText(int panel, const std::string& text) = 0;
    // The notification-area icon: shown at start-up; a balloon when the window hides.
    virtual void ShowTrayIcon() = 0;
    virtual void ShowBalloon(const std::string& title, const std::string& text) = 0;
    // The window hides to the notification area (closing without ending the program).
    virtual void HideToTray() = 0;
};
