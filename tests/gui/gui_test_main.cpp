// GoogleTest with one QApplication for all tests, dressed as the program
// dresses it. Without a display named
// by the caller the tests draw offscreen.

#include <gtest/gtest.h>

#include <QApplication>

#include "gui/gui_style.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // The look of the program itself: style, font, icon.
    planwarte::gui::apply_look(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
