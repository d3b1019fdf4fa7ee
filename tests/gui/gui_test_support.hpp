#pragma once

// Shared pieces of the window tests: a QApplication for GoogleTest, waiting
// on the event loop, and seams of the window that record instead of showing
// message boxes or opening browsers.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QString>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/main_window.hpp"

namespace planwarte::gui_test {

// Runs the event loop until `done` holds; false when `limit` passed first.
// The limit only keeps a broken build from hanging: it is no assertion on
// speed.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// What the window asked to show or open.
struct Recorder {
    struct Shown {
        QMessageBox::Icon icon;
        QString text;
    };
    std::vector<Shown> messages;
    std::vector<QUrl> opened;
    std::vector<QString> questions;
    bool answer = true;
};

// Seams that record into `recorder`, with `data_dir` as the data folder, no
// first scan and `scan` as the scan. The web view host is a stand-in that
// ends at once with status 2.
gui::GuiSeams recording_seams(const std::shared_ptr<Recorder>& recorder,
                              const std::filesystem::path& data_dir,
                              gui::GuiSeams::ScanFunction scan);

// A web view host that runs `script` in /bin/sh; the host's options are its
// positional parameters ("$@").
gui::WebviewHostCommand stand_in_host(const QString& script);

// The processes below `pid` (children, their children, ...), from /proc.
std::vector<long long> descendant_processes(long long pid);
// Whether `pid` has ended (gone, or a zombie nobody has reaped yet).
bool process_gone(long long pid);

// The text field inside a spin box, where a user types; setting its text
// directly stands for a value the spin box would not take on its own.
inline QLineEdit* spin_edit(QSpinBox* spin) { return spin->findChild<QLineEdit*>(); }

// The log view's lines without their leading time ("HH:MM:SS  ").
std::vector<std::string> log_messages(const gui::PlanwarteGUI& window);

}  // namespace planwarte::gui_test
