// The hint extender on a control of its own, and the hint panel's browser
// against the reference web services on loopback.
#include "Client/Source/Window/hint_extend.h"
#include "Client/Source/Window/hint_form.h"
#include "peers/websvc/websvc_server.h"
#include "settings/sys_ini.h"
#include "platform/program_file.h"
#include "tests/Client/Source/Window/qt_events.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

// A list with three rows whose hints name the row under the mouse.
class HintExtend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HintGone()) << "a hint left from before";
        FList = std::make_unique<QListWidget>();
        FList->addItems({"one", "two", "three"});
        FList->setProperty(kShowHintProperty, true);
        FList->setToolTip("the list");
        FList->resize(200, 200);
        FList->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FList.get()));
        FExt = std::make_unique<THintExtend>();
        FExt->SetOnHintCheck([this](QWidget* source, int x, int y, std::string& hint, int32_t& id) {
            ++FChecks;
            EXPECT_EQ(source, FList.get());
            QListWidgetItem* item = FList->itemAt(x, y);
            id = item ? FList->row(item) + 1 : 0;
            hint = item ? item->text().toStdString() : std::string();
        });
    }
    void TearDown() override {
        QToolTip::hideText();
        FExt.reset();
        FList.reset();
    }
    QPoint Row(int r) const { return FList->visualItemRect(FList->item(r)).center(); }
    static bool HintShown() { return QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000); }
    static bool HintGone() { return QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000); }

    std::unique_ptr<QListWidget> FList;
    std::unique_ptr<THintExtend> FExt;
    int FChecks = 0;
};

TEST_F(HintExtend, TheHintFollowsTheIdentityUnderTheMouse) {
    FExt->SetControl(FList.get());
    QWidget* vp = FList->viewport();
    SendHintRequest(vp, Row(0));
    ASSERT_TRUE(HintShown());
    EXPECT_EQ(QToolTip::text(), "one");
    EXPECT_EQ(FExt->ShowID(), 1);
    // Moving inside the same row keeps it.
    SendMouseMove(vp, Row(0) + QPoint(3, 0));
    EXPECT_EQ(FExt->ShowID(), 1);
    EXPECT_TRUE(QToolTip::isVisible());
    // Another row cancels it; the next request shows the new text.
    SendMouseMove(vp, Row(2));
    EXPECT_EQ(FExt->ShowID(), 0);
    EXPECT_TRUE(HintGone());
    SendHintRequest(vp, Row(2));
    ASSERT_TRUE(HintShown());
    EXPECT_EQ(QToolTip::text(), "three");
    // Empty space suppresses the hint, the control's own included.
    SendHintRequest(vp, QPoint(5, 190));
    EXPECT_EQ(FExt->ShowID(), 0);
    EXPECT_TRUE(HintGone());
}

TEST_F(HintExtend, OffSwitchesShowHandlerAndMovingToAnotherControl) {
    FExt->SetControl(FList.get());
    QWidget* vp = FList->viewport();
    // Hints switched off: the control is left alone.
    FList->setProperty(kShowHintProperty, false);
    SendMouseMove(vp, Row(1));
    SendHintRequest(vp, Row(1));
    EXPECT_EQ(FChecks, 0);
    FList->setProperty(kShowHintProperty, true);

    // A show handler decides first; clearing the flag suppresses the hint.
    bool allow = false;
    std::string seen;
    FExt->SetOnShowHint([&](std::string& hint, bool& canShow, const QHelpEvent&) {
        seen = hint;
        canShow = allow;
    });
    SendHintRequest(vp, Row(1));
    EXPECT_EQ(seen, "the list");
    EXPECT_TRUE(HintGone());
    allow = true;
    SendHintRequest(vp, Row(1));
    ASSERT_TRUE(HintShown());
    EXPECT_EQ(QToolTip::text(), "the list") << "the control's own hint";
    FExt->SetOnShowHint({});

    // Moved to another control: the first one gets no more checks.
    QListWidget other;
    other.addItem("x");
    other.setProperty(kShowHintProperty, true);
    FExt->SetControl(&other);
    EXPECT_EQ(FExt->Control(), &other);
    const int checks = FChecks;
    SendMouseMove(vp, Row(0));
    EXPECT_EQ(FChecks, checks);
    FExt->SetControl(nullptr);
    EXPECT_EQ(FExt->Control(), nullptr);
}

TEST_F(HintExtend, AControlDestroyedFirstLeavesTheExtenderWithout) {
    FExt->SetControl(FList.get());
    FList.reset();
    EXPECT_EQ(FExt->Control(), nullptr);
    FExt.reset(); // gives nothing back to a control that is gone
}

// ------------------------------------------------------------------ the hint panel

class HintForm : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetProgramFileName(Path("VexdrawFile"));
        TWebSvcOptions o;
        o.Port = 0;
        FWeb = std::make_unique<TWebSvcServer>(o);
    }
    void TearDown() override {
        FForm.reset();
        FWeb.reset();
        SetProgramFileName("");
        TempDirTest::TearDown();
    }
    void Open(const std::string& url) {
        WriteAll(Path("VexdrawFile.INI"), "[System]\r\nT3HelpUrl=" + url + "\r\n");
        TSysIni ini;
        FForm = std::make_unique<THintForm>(nullptr, ini);
        FForm->show();
    }
    // Runs script in the page and waits for its answer.
    QString Eval(const QString& script) {
        QString result;
        bool done = false;
        FForm->wbHint->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v.toString();
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        return result;
    }
    std::unique_ptr<TWebSvcServer> FWeb;
    std::unique_ptr<THintForm> FForm;
};

TEST_F(HintForm, ShowsTheHelpPageWithoutFrameOrScrollBars) {
    const std::string url = "http://127.0.0.1:" + std::to_string(FWeb->Port()) + kT3HelpPath;
    Open(url);
    EXPECT_EQ(FForm->HelpUrl().toStdString(), url);
    EXPECT_FALSE(FForm->pnlBottom->isVisible());
    EXPECT_EQ(FForm->pnlBottom->height(), 186);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->CompletedLoads() >= 1; }, 30000));
    // The style is set once the load completes; the script runs after it in the same page.
    EXPECT_EQ(Eval("document.body.style.borderStyle").toStdString(), "none");
    EXPECT_EQ(Eval("document.body.getAttribute('scroll')").toStdString(), "no");
    EXPECT_EQ(Eval("document.body.style.overflow").toStdString(), "hidden");
    EXPECT_FALSE(Eval("document.title").isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(HintForm, AnUnreachablePageLoadsTheBrowsersErrorPageWithoutADialog) {
    const uint16_t closedPort = FWeb->Port();
    FWeb.reset();
    Open("http://127.0.0.1:" + std::to_string(closedPort) + kT3HelpPath);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->CompletedLoads() >= 1; }, 30000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace
