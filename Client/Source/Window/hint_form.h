// THintForm: the hint panel, a borderless form with an embedded web browser
// that shows the help page named by the setting System/"T3HelpUrl". The
// browser is silent (a page's script dialogs never show), and every page it
// finishes loading is shown without frame and scroll bars.
#pragma once

#include <QWidget>

class QWebEngineView;
class TSysIni;

class THintForm : public QWidget {
public:
    // FormCreate: builds the controls and starts loading the help page.
    THintForm(QWidget* parent, TSysIni& ini);

    QWidget* pnl1 = nullptr;
    QWebEngineView* wbHint = nullptr;
    QWidget* pnlBottom = nullptr;

    // The address it was pointed at.
    QString HelpUrl() const { return FHelpUrl; }
    // How many loads have finished so far (each is styled).
    int CompletedLoads() const { return FLoads; }

private:
    // Each finished load: the body without border and scroll bars.
    void wbHintDocumentComplete();

    QString FHelpUrl;
    int FLoads = 0;
};

// The hint panel maker the main window of release 1.0.0.13 uses.
QWidget* CreateHintForm(QWidget* parent, TSysIni& ini);

// Before the application object exists: what the embedded browser needs
// (shared GL contexts; without a sandbox when running as root, where the
// browser refuses to start with one).
void PrepareHintBrowser();
