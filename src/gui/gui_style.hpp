#pragma once

// Fonts and the look of the program's windows. The window is designed for
// Segoe UI and Consolas; where they are missing (every system but Windows)
// DejaVu Sans and DejaVu Sans Mono stand in, which carry every German glyph.

#include <QFont>
#include <QString>

class QApplication;

namespace planwarte::gui {

// The interface font in `points`, bold if asked.
QFont ui_font(int points, bool bold = false);

// The fixed-width font of the log view.
QFont log_font(int points);

// Fusion style and the interface font for the whole program, and the window
// icon assets/planwarte.ico when it exists.
void apply_look(QApplication& application);

// The shipped asset `name`: the resource folder's assets/{name}, else the
// source tree's; the first of them when neither exists (loading it then
// fails quietly).
QString asset_path(const QString& name);

}  // namespace planwarte::gui
