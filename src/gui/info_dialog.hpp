#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

namespace planwarte::gui {

// The dialog "Info – Planwarte": logo, name and version, the contact e-mail
// address and the web address as links that `open_url` opens, and "Schließen".
class InfoDialog : public QDialog {
public:
    InfoDialog(std::function<bool(const QUrl&)> open_url, QWidget* parent);
};

}  // namespace planwarte::gui
