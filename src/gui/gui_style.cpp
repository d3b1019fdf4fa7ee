/*
 * Supplies the fonts and the application-wide look, with the font families chosen by platform on
 * each call. Asset lookup tests the disk every time and returns a path, not a loaded file, so
 * callers must cope with one that does not exist.
 */
#include "gui/gui_style.hpp"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStyleFactory>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::gui {

namespace {

QString ui_family() { return platform::is_windows() ? "Segoe UI" : "DejaVu Sans"; }

QString log_family() { return platform::is_windows() ? "Consolas" : "DejaVu Sans Mono"; }

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(util::path_to_utf8(path));
}

}  // namespace

QFont ui_font(int points, bool bold) {
    QFont font(ui_family(), points);
    font.setBold(bold);
    return font;
}

QFont log_font(int points) {
    QFont font(log_family(), points);
    // If the named family is not installed, the hint steers Qt towards another fixed-width font.
    font.setStyleHint(QFont::Monospace);
    return font;
}

void apply_look(QApplication& application) {
    // Fusion looks the same on every system and draws the colours the window
    // sets; the native styles of some desktops ignore label backgrounds.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        // The application takes ownership of the style, so it is not deleted here.
        QApplication::setStyle(fusion);
    }
    QApplication::setFont(ui_font(9));
    const QString icon = asset_path("planwarte.ico");
    if (QFile::exists(icon)) {
        application.setWindowIcon(QIcon(icon));
    }
}

QString asset_path(const QString& name) {
    const QString shipped = to_qstring(util::resource_path("assets")) + "/" + name;
    const QString source = to_qstring(util::source_resource_root() / "assets") + "/" + name;
    // The shipped file wins when both exist.
    if (QFile::exists(shipped)) return shipped;
    if (QFile::exists(source)) return source;
    return shipped;
}

}  // namespace planwarte::gui
