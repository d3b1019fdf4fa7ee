// The widgets of the main window: menu, header and the four tabs. The
// commands they call live in main_window.cpp.

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/gui_style.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"
#include "planwarte/app_info.hpp"

namespace planwarte::gui {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The button has no parent yet; it gets one when its layout is installed on or added to a page.
// The object name lets findChild and style sheets address it.
QPushButton* button(const QString& text, const QString& tooltip, const char* name) {
    auto* result = new QPushButton(text);
    result->setToolTip(tooltip);
    result->setObjectName(name);
    return result;
}

QSpinBox* spin_box(int value, int low, int high, const QString& tooltip, const char* name) {
    auto* result = new QSpinBox;
    // The range has to come before the value: a new QSpinBox allows 0 to 99 and would cut a larger
    // start value down to 99.
    result->setRange(low, high);
    result->setValue(value);
    result->setToolTip(tooltip);
    result->setObjectName(name);
    result->setFixedWidth(110);
    return result;
}

}  // namespace

// The layout inside a tab page asks a wrapped label only for its size hint,
// which assumes fewer lines than the fixed width gives; without this the
// second line of a label is cut off.
void reserve_wrapped_height(QLabel* label) {
    // The width must be fixed, and the text, font and style set, before this is called, because
    // they all enter into the height. A later call replaces the old minimum, so the label can also
    // shrink again.
    label->setMinimumHeight(label->heightForWidth(label->width()));
}

// The entries hold lambdas that look at the members when clicked, not when the menu is built.
void PlanwarteGUI::build_menu() {
    QMenu* file = menuBar()->addMenu("Datei");
    file->setObjectName("menu_datei");
    // This entry stays enabled during a scan; start_scan itself ignores the second request.
    file->addAction("Aktualisieren und Auswertung anzeigen", this, [this] { start_scan(); });
    file->addAction("Integrierte Auswertung anzeigen", this, [this] { open_report(); });
    file->addAction("Auswertung im Browser öffnen", this, [this] { open_report_in_browser(); });
    file->addAction("Datenordner öffnen", this, [this] { open_data_dir(); });
    file->addSeparator();
    file->addAction("Einstellungen …", this, [this] { show_settings(); });
    file->addSeparator();
    // Goes through close(), so closeEvent stops the view and the server just as the window's close
    // button does.
    file->addAction("Beenden", this, [this] { close_window(); });

    QMenu* help = menuBar()->addMenu("Hilfe");
    help->setObjectName("menu_hilfe");
    help->addAction("Ausführliche Hilfe öffnen", this, [this] { open_full_help(); });
    help->addAction("Kurzhilfe in der App", this,
                    [this] { notebook_->setCurrentWidget(help_tab_); });
    help->addAction("Info", this, [this] { show_info(); });
}

QWidget* PlanwarteGUI::build_header() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 8, 10, 4);
    // A logo that cannot be loaded gives a null pixmap. The header then consists of the texts
    // alone.
    const QPixmap logo(asset_path("planwarte-logo.png"));
    if (!logo.isNull()) {
        auto* image = new QLabel;
        image->setObjectName("header_logo");
        // Shrinks the logo to a seventh: 700 by 350 pixels become 100 by 50. Integer division may
        // round the two sides differently, and KeepAspectRatio evens that out.
        image->setPixmap(logo.scaled(logo.width() / 7, logo.height() / 7, Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation));
        row->addWidget(image);
    }
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(qtext(APP_NAME));
    name->setObjectName("header_name");
    name->setFont(ui_font(18, true));
    auto* subtitle =
        new QLabel("Lokale Aufgaben- und Laufzeitübersicht mit integrierter Webansicht");
    subtitle->setObjectName("header_subtitle");
    texts->addWidget(name);
    texts->addWidget(subtitle);
    row->addLayout(texts);
    // Takes up the spare width, so logo and texts stay at the left edge.
    row->addStretch(1);
    return header;
}

// Creates the input fields that start_scan reads and the history label that
// set_windows_history_status repaints.
QWidget* PlanwarteGUI::build_start_tab() {
    auto* tab = new QWidget;
    auto* column = new QVBoxLayout(tab);

    auto* options = new QGroupBox("Auswertung");
    options->setObjectName("group_auswertung");
    auto* form = new QFormLayout(options);
    // The seam supplies just the first text; from here on the field itself says which folder is
    // used.
    data_edit_ = new QLineEdit(seams_.data_dir);
    data_edit_->setObjectName("data_dir_edit");
    auto* choose = button("Auswählen …",
                          "Ordner für lokale Webseite, Exporte und das fortlaufende "
                          "Verlaufsarchiv wählen",
                          "choose_data_dir_button");
    connect(choose, &QPushButton::clicked, this, [this] { choose_data_dir(); });
    auto* data_row = new QHBoxLayout;
    data_row->addWidget(data_edit_, 1);
    data_row->addWidget(choose);
    form->addRow("Datenordner:", data_row);
    // Starts at 7 days. The limits 1 and 90 appear again in start_scan, which clamps to them, so a
    // change has to be made in both places.
    future_spin_ = spin_box(7, 1, 90, "Zeitraum der chronologischen Vorschau von 1 bis 90 Tagen",
                            "future_spin");
    form->addRow("Zukunft (Tage):", future_spin_);
    // Starts at 30 days; the limits 1 and 730 are likewise repeated in start_scan.
    history_spin_ =
        spin_box(30, 1, 730, "Zeitraum der angezeigten vergangenen Aufrufe von 1 bis 730 Tagen",
                 "history_spin");
    form->addRow("Vergangenheit (Tage):", history_spin_);
    system_check_ = new QCheckBox("Microsoft-Systemaufgaben einbeziehen");
    system_check_->setObjectName("system_check");
    system_check_->setChecked(true);
    system_check_->setToolTip("Auch Aufgaben unter dem Windows-Pfad \\Microsoft\\ auslesen");
    // The empty label keeps the check box in the field column, in line with the inputs above.
    form->addRow(QString(), system_check_);
    startup_check_ = new QCheckBox("Windows-Autostarts einbeziehen");
    startup_check_->setObjectName("startup_check");
    startup_check_->setChecked(true);
    startup_check_->setToolTip(
        "Registry-Run-Schlüssel und Autostartordner als zusätzliche Quelle anzeigen");
    form->addRow(QString(), startup_check_);
    column->addWidget(options);

    auto* buttons = new QHBoxLayout;
    // Kept as a member, unlike the other buttons of this row, because start_scan disables it and
    // process_messages enables it again.
    scan_button_ = button("Aktualisieren und in GUI anzeigen",
                          "Alle Quellen neu auslesen, Exporte schreiben und die Auswertung im "
                          "GUI-Tab anzeigen",
                          "scan_button");
    connect(scan_button_, &QPushButton::clicked, this, [this] { start_scan(); });
    auto* show = button("Auswertung anzeigen",
                        "Die zuletzt erzeugte Auswertung im eingebetteten WebView2-Tab anzeigen",
                        "show_report_button");
    connect(show, &QPushButton::clicked, this, [this] { open_report(); });
    auto* browser =
        button("Im Browser öffnen", "Die lokale Auswertung zusätzlich im Standardbrowser öffnen",
               "start_browser_button");
    connect(browser, &QPushButton::clicked, this, [this] { open_report_in_browser(); });
    auto* folder = button("Datenordner öffnen",
                          "Den Ordner mit Webseite, Exporten und Verlaufsarchiv im Explorer öffnen",
                          "open_data_dir_button");
    connect(folder, &QPushButton::clicked, this, [this] { open_data_dir(); });
    // The order of this list is the order of the buttons from left to right.
    for (QPushButton* each : {scan_button_, show, browser, folder}) {
        buttons->addWidget(each);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* history = new QGroupBox("Windows-Aufgabenverlauf");
    history->setObjectName("group_verlauf");
    auto* history_column = new QVBoxLayout(history);
    // Neutral text for the time before the first scan reports whether the history is on.
    history_status_label_ = new QLabel("Status wird beim Einlesen ermittelt …");
    history_status_label_->setObjectName("history_status_label");
    history_status_label_->setWordWrap(true);
    // reserve_wrapped_height measures at the label's current width, so the width is fixed here,
    // before that call.
    history_status_label_->setFixedWidth(760);
    history_status_label_->setFont(ui_font(9, true));
    // Border and padding match those of the later states in set_windows_history_status, so the
    // label changes colour without changing its frame.
    history_status_label_->setStyleSheet(
        "QLabel { color: #334b5c; background: #edf2f5; border: 2px solid #334b5c; padding: 4px; }");
    // Comes last because font, border and padding all count towards the height.
    reserve_wrapped_height(history_status_label_);
    auto* note = new QLabel(
        "Laufzeiten aus Windows sind erst verfügbar, wenn das operative Aufgabenprotokoll beim "
        "Lauf eingeschaltet war. Das kann nicht rückwirkend erfolgen.");
    note->setObjectName("history_note");
    note->setWordWrap(true);
    note->setFixedWidth(760);
    reserve_wrapped_height(note);
    auto* enable = button("Windows-Aufgabenverlauf einschalten …",
                          "Nach Sicherheitsabfrage das Windows-Protokoll "
                          "Microsoft-Windows-TaskScheduler/Operational aktivieren; "
                          "Administratorrechte können erforderlich sein",
                          "enable_history_button");
    // The button is offered on every system; enable_windows_history itself explains where the log
    // does not exist.
    connect(enable, &QPushButton::clicked, this, [this] { enable_windows_history(); });
    history_column->addWidget(history_status_label_);
    history_column->addWidget(note);
    // The alignment keeps the button at its natural width; without it the column would stretch it
    // across the group.
    history_column->addWidget(enable, 0, Qt::AlignLeft);
    column->addWidget(history);
    column->addStretch(1);
    return tab;
}

// Creates the frame, the placeholder and the status label that the constructor passes to the
// embedded view, so it has to run before the view is made.
QWidget* PlanwarteGUI::build_report_tab() {
    auto* tab = new QWidget;
    auto* column = new QVBoxLayout(tab);
    auto* tools = new QHBoxLayout;
    // Not kept as a member, so it stays clickable during a scan, when start_scan returns at once.
    auto* rescan = button("Aufgaben neu einlesen",
                          "Alle Aufgabenquellen neu einlesen und die integrierte Auswertung "
                          "aktualisieren",
                          "rescan_button");
    connect(rescan, &QPushButton::clicked, this, [this] { start_scan(); });
    auto* browser = button("Im Browser öffnen",
                           "Die aktuell angezeigte lokale Auswertung zusätzlich im "
                           "Standardbrowser öffnen",
                           "report_browser_button");
    connect(browser, &QPushButton::clicked, this, [this] { open_report_in_browser(); });
    report_status_ =
        new QLabel("Die integrierte Auswertung wird nach dem ersten Einlesen angezeigt.");
    report_status_->setObjectName("report_status");
    // Lets the user mark and copy the status text with the mouse.
    report_status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tools->addWidget(rescan);
    tools->addWidget(browser);
    tools->addWidget(report_status_, 1);
    column->addLayout(tools);

    auto* frame = new QFrame;
    report_frame_ = frame;
    frame->setObjectName("report_frame");
    // The selector names this one frame. QLabel derives from QFrame, so a plain QFrame rule would
    // also draw the border around the placeholder inside.
    frame->setStyleSheet("QFrame#report_frame { background: white; border: 1px solid #9fb4c4; }");
    auto* inner = new QVBoxLayout(frame);
    // This stretch and its twin below the placeholder share the spare height equally and so centre
    // the text vertically.
    inner->addStretch(1);
    report_placeholder_ = new QLabel("Auswertung wird vorbereitet …");
    report_placeholder_->setObjectName("report_placeholder");
    report_placeholder_->setAlignment(Qt::AlignCenter);
    report_placeholder_->setWordWrap(true);
    report_placeholder_->setFont(ui_font(11));
    report_placeholder_->setStyleSheet("color: #334b5c;");
    inner->addWidget(report_placeholder_);
    inner->addStretch(1);
    // The stretch factor gives the frame the height that the tool row leaves over.
    column->addWidget(frame, 1);
    return tab;
}

// The text field is itself the tab page, without a widget around it. append_log needs it, so it
// must exist before the first log line.
QWidget* PlanwarteGUI::build_log_tab() {
    log_text_ = new QPlainTextEdit;
    log_text_->setObjectName("log_text");
    log_text_->setReadOnly(true);
    // Keeps a long entry on a single line; the horizontal scroll bar reaches the rest.
    log_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_text_->setFont(log_font(10));
    log_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return log_text_;
}

// The text is chosen once, while the window is built, and does not change afterwards.
QWidget* PlanwarteGUI::build_help_tab() {
    auto* help = new QPlainTextEdit;
    help->setObjectName("help_text");
    help->setReadOnly(true);
    help->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    help->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    help->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without the seam Z-Cron counts as not installed, and the empty function is not called.
    const bool zcron = seams_.zcron_available && seams_.zcron_available();
    help->setPlainText(QString::fromStdString(help_text(zcron)));
    return help;
}

}  // namespace planwarte::gui
