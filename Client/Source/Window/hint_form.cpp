/*
 * Builds the hint panel: a grey form holding a base-coloured panel whose only visible child is a
 * web view loading the configured help address. The view's page swallows script dialogs and
 * console output. After every finished load, a small script strips the body's border and scroll
 * bars, and CompletedLoads counts those loads.
 */
#include "Client/Source/Window/hint_form.h"

#include "settings/sys_ini.h"
#include "webclients/default_urls.h"

#include <QCoreApplication>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>
#include <unistd.h>

namespace {

// A page whose scripts can raise no dialog and write no console.
class TSilentPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    // Confirm and prompt both report a cancel, so scripts see the user decline.
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// Because of the body check, the script does nothing on a document without a body.
const char* const kBodyStyle = "if (document.body) {"
                               "  document.body.style.border = 'none';"
                               "  document.body.setAttribute('scroll', 'no');"
                               "  document.body.style.overflow = 'hidden';"
                               "}";

} // namespace

THintForm::THintForm(QWidget* parent, TSysIni& ini) : QWidget(parent) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(QFont("Tahoma", 8));
    resize(224, 338);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    pnl1 = new QWidget(this);
    QPalette wp = pnl1->palette();
    wp.setColor(QPalette::Window, wp.color(QPalette::Base));
    pnl1->setPalette(wp);
    pnl1->setAutoFillBackground(true);
    formLayout->addWidget(pnl1);
    auto* panelLayout = new QVBoxLayout(pnl1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    wbHint = new QWebEngineView(pnl1);
    wbHint->setPage(new TSilentPage(wbHint));
    wbHint->setContextMenuPolicy(Qt::NoContextMenu);
    // Stretch 1 lets the view take the panel's whole free height.
    panelLayout->addWidget(wbHint, 1);

    // Links to the web site that the panel never shows.
    pnlBottom = new QWidget(pnl1);
    pnlBottom->setFixedHeight(186);
    auto* links = new QVBoxLayout(pnlBottom);
    for (const char* text : {"访问网站", "产品介绍", "下载看图工具", "下载转换工具", "使用帮助", "常见问题", "联系我们"}) {
        auto* label = new QLabel(QString::fromUtf8(text), pnlBottom);
        label->setStyleSheet("color: purple; font-weight: bold;");
        links->addWidget(label);
    }
    pnlBottom->setVisible(false);
    panelLayout->addWidget(pnlBottom);

    // The success flag is ignored, so failed loads are counted and styled as well.
    connect(wbHint, &QWebEngineView::loadFinished, this, [this](bool) { wbHintDocumentComplete(); });
    FHelpUrl = QString::fromStdString(ini.ReadString("System", "T3HelpUrl", kDefaultT3HelpUrl));
    // fromUserInput also accepts a bare host name or a local path from the setting.
    wbHint->load(QUrl::fromUserInput(FHelpUrl));
}

void THintForm::wbHintDocumentComplete() {
    ++FLoads;
    wbHint->page()->runJavaScript(kBodyStyle);
}

QWidget* CreateHintForm(QWidget* parent, TSysIni& ini) {
    return new THintForm(parent, ini);
}

void PrepareHintBrowser() {
    // Sharing GL contexts has to be requested before the application object is created, so this
    // function must run first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A QTWEBENGINE_DISABLE_SANDBOX value that is already present is left as it is; the variable
    // is set only when the effective user id is 0.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}
