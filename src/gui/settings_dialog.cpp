/*
 * Builds a form from one read of the settings file and turns its entries back into that file. The
 * constructor fills the widgets from the snapshot; a click on the save button leads to save(),
 * which checks the typed text, patches a copy of the snapshot and passes it to write_ui_settings.
 * Bad input and a failed write are both reported through the callback and leave the dialog open
 * with the user's entries.
 */
#include "gui/settings_dialog.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/window_settings.hpp"
#include "gui/window_texts.hpp"
#include "planwarte/app_info.hpp"
#include "planwarte/report/ui_settings.hpp"

namespace planwarte::gui {

namespace {

// Passes the size along because a string_view need not end in a null byte.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The box has no parent yet; adding it to the form hands it to the dialog. The range must be set
// before the value, since a new QSpinBox holds values to 0..99 and would turn a stored 100 into
// 99.
QSpinBox* setting_spin_box(long long value, const QString& tooltip, const char* name) {
    auto* spin = new QSpinBox;
    spin->setRange(static_cast<int>(report::SETTING_MINIMUM),
                   static_cast<int>(report::SETTING_MAXIMUM));
    spin->setValue(static_cast<int>(value));
    spin->setToolTip(tooltip);
    spin->setObjectName(name);
    return spin;
}

}  // namespace

// snapshot_ is read through the member data_copy_, as the parameter has been moved from by then.
// This relies on data_copy_ being declared before snapshot_ in the class.
SettingsDialog::SettingsDialog(std::filesystem::path data_copy, std::filesystem::path report_dir,
                               ShowMessage show_message, QWidget* parent)
    : QDialog(parent),
      data_copy_(std::move(data_copy)),
      report_dir_(std::move(report_dir)),
      show_message_(std::move(show_message)),
      snapshot_(read_ui_settings(data_copy_)) {
    setWindowTitle("Einstellungen – " + qtext(APP_NAME));
    setObjectName("settings_dialog");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    // Ties the dialog to the size its contents ask for, so the user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* form = new QFormLayout;
    // The key is sure to exist, because read_ui_settings sets the defaults before it overlays the
    // file. Its value may still be of another JSON type, which setting_for_spin_box answers with
    // the default.
    concurrency_ = setting_spin_box(
        setting_for_spin_box(snapshot_["concurrency_limit"], report::DEFAULT_CONCURRENCY_LIMIT),
        "Zeilen markieren, wenn mehr als n Aufgaben gleichzeitig laufen; Standardwert ist 3",
        "concurrency_spin");
    form->addRow("Problemgrenze gleichzeitig (n):", concurrency_);
    minimum_pixels_ = setting_spin_box(
        setting_for_spin_box(snapshot_["minimum_pixels"], report::DEFAULT_MINIMUM_PIXELS),
        "Mindestbreite sehr kurzer oder zeitlich nicht messbarer Grafikblöcke",
        "minimum_pixels_spin");
    form->addRow("Mindestbreite kurzer Balken (Pixel):", minimum_pixels_);
    duration_mode_ = new QComboBox;
    duration_mode_->setObjectName("duration_mode_combo");
    for (const DurationModeChoice& choice : DURATION_MODE_CHOICES) {
        duration_mode_->addItem(qtext(choice.label));
    }
    // Selects by text, which works because duration_label_for returns one of the labels just
    // added, whatever the file holds.
    duration_mode_->setCurrentText(qtext(duration_label_for(snapshot_["future_duration_mode"])));
    duration_mode_->setToolTip(
        "Minimum, Maximum, Mittelwert, Median oder robuste P90-Dauer der vergangenen Laufzeiten "
        "verwenden");
    form->addRow("Dauerwert zukünftiger Balken:", duration_mode_);
    column->addLayout(form);

    auto* note = new QLabel(
        "Die Werte gelten gemeinsam für die eingebettete Auswertung und die lokale "
        "Browseransicht.");
    note->setObjectName("settings_note");
    note->setWordWrap(true);
    note->setFixedWidth(430);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* save_button = new QPushButton("Speichern");
    save_button->setObjectName("save_button");
    save_button->setToolTip("Einstellungen speichern und die eingebettete Auswertung neu laden");
    save_button->setDefault(true);
    auto* cancel_button = new QPushButton("Abbrechen");
    cancel_button->setObjectName("cancel_button");
    // Push buttons in a dialog are auto-default, so this one would take over the Enter key once
    // focused. With that off, Enter keeps meaning save.
    cancel_button->setAutoDefault(false);
    // Goes to save() and not straight to accept(), since saving may fail and must then keep the
    // dialog open.
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    column->addLayout(buttons);
    concurrency_->setFocus();
}

void SettingsDialog::save() {
    // The spin boxes' own text, not their value: a value they would not take
    // on their own (250, 7.9) is read as typed and held to the bounds here.
    const std::optional<long long> concurrency =
        whole_number(concurrency_->cleanText().toStdString());
    const std::optional<long long> pixels =
        whole_number(minimum_pixels_->cleanText().toStdString());
    // Only text that is no number ends here. A number out of range passes and is clamped below:
    // 250 becomes 100, and -0.5 is cut to 0 and becomes 1.
    if (!concurrency || !pixels) {
        show_message_(QMessageBox::Critical, "Bitte gültige Zahlen von 1 bis 100 eingeben.", this);
        return;
    }
    // Edits a copy, so snapshot() still returns what was read even after a failed write. Members
    // the dialog does not know are carried over unchanged.
    util::Json settings = snapshot_;
    settings["concurrency_limit"] =
        clamp_to(*concurrency, report::SETTING_MINIMUM, report::SETTING_MAXIMUM);
    settings["minimum_pixels"] =
        clamp_to(*pixels, report::SETTING_MINIMUM, report::SETTING_MAXIMUM);
    settings["future_duration_mode"] =
        std::string(duration_value_for(duration_mode_->currentText().toStdString()));
    const util::Result<bool> written = write_ui_settings(settings, data_copy_, report_dir_);
    if (!written) {
        show_message_(QMessageBox::Critical,
                      "Die Einstellungen konnten nicht gespeichert werden:\n\n" +
                          QString::fromStdString(written.error().message),
                      this);
        return;
    }
    accept();
}

}  // namespace planwarte::gui
