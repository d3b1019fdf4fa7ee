#pragma once

#include <QDialog>
#include <QMessageBox>
#include <filesystem>
#include <functional>

#include "planwarte/util/json_style.hpp"

class QComboBox;
class QSpinBox;

namespace planwarte::gui {

// The dialog "Einstellungen – Planwarte" for the three view settings that
// the report page and the window share. It reads ui-settings.json once when
// it opens and, on "Speichern", writes that snapshot back with the three
// edited members to the data-folder copy and, when a report folder is known,
// to its website copy. It closes (accepted) only when both are written.
class SettingsDialog : public QDialog {
public:
    using ShowMessage = std::function<void(QMessageBox::Icon, const QString&, QWidget*)>;

    SettingsDialog(std::filesystem::path data_copy, std::filesystem::path report_dir,
                   ShowMessage show_message, QWidget* parent);

    // Checks and writes the entries; accepts the dialog on success, else
    // shows why and stays open.
    void save();

    // The settings as read when the dialog opened.
    const util::Json& snapshot() const { return snapshot_; }

private:
    std::filesystem::path data_copy_;
    std::filesystem::path report_dir_;
    ShowMessage show_message_;
    util::Json snapshot_;
    QSpinBox* concurrency_ = nullptr;
    QSpinBox* minimum_pixels_ = nullptr;
    QComboBox* duration_mode_ = nullptr;
};

}  // namespace planwarte::gui
