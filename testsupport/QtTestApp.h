#pragma once

// The application object of the widget tests of every library with widgets: Qt's offscreen
// platform, the Fusion style and the DejaVu fonts, so every machine draws the same. A fixture
// with the GUI clock on a CManualUiClock that the tests tick, and a recorder in place of the
// desktop's URL opener.

#include "uikit/QtUi.h"
#include "uikit/UiClock.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace krel::test {

inline QApplication& TestApp() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "widget_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        return a;
    }();
    return *app;
}

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        SetDefaultUiClock(&m_clock);
        SetUrlOpener([this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // Widgets that deleted themselves later go now, while the clock still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetUrlOpener({});
        SetDefaultUiClock(nullptr);
    }
    static void Flush() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    CManualUiClock m_clock;
    std::vector<std::string> m_opened;
};

} // namespace krel::test
