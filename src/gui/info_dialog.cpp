/*
 * Builds a dialog of fixed size with logo, name and version, two links and a close button. The
 * links open nothing themselves: a click hands the address to the function given to the
 * constructor, of which each label keeps its own copy.
 */
#include "gui/info_dialog.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/gui_style.hpp"
#include "planwarte/app_info.hpp"

namespace planwarte::gui {

namespace {

// The size is passed along because a string_view need not end in a null character.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label that looks like a link and opens its address when clicked.
class LinkLabel : public QLabel {
public:
    LinkLabel(const QString& text, QUrl target, std::function<bool(const QUrl&)> open_url)
        : QLabel(text), target_(std::move(target)), open_url_(std::move(open_url)) {
        setStyleSheet("color: #075994;");
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Without a function to call, a click does nothing; the function's result is ignored, so a
        // failed opening goes unnoticed here.
        if (event->button() == Qt::LeftButton && open_url_) {
            open_url_(target_);
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    QUrl target_;
    std::function<bool(const QUrl&)> open_url_;
};

}  // namespace

InfoDialog::InfoDialog(std::function<bool(const QUrl&)> open_url, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Info – " + qtext(APP_NAME));
    setObjectName("info_dialog");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    const QPixmap logo(asset_path("planwarte-logo.png"));
    // An image that cannot be loaded leaves the pixmap null, and the dialog is then built without
    // a logo.
    if (!logo.isNull()) {
        auto* image = new QLabel;
        // Shown at a sixth of its size in whole pixels: 600 by 300 becomes 100 by 50.
        image->setPixmap(logo.scaled(logo.width() / 6, logo.height() / 6, Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation));
        column->addWidget(image, 0, Qt::AlignHCenter);
    }
    auto* name = new QLabel(qtext(APP_NAME) + " " + qtext(APP_VERSION));
    name->setObjectName("info_name");
    name->setFont(ui_font(14, true));
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addWidget(new QLabel("Lokale Aufgaben- und Laufchronik für Windows"), 0,
                      Qt::AlignHCenter);
    auto* mail = new LinkLabel(qtext(APP_EMAIL), QUrl("mailto:" + qtext(APP_EMAIL)), open_url);
    mail->setObjectName("info_mail");
    column->addWidget(mail, 0, Qt::AlignHCenter);
    auto* web = new LinkLabel(qtext(APP_URL), QUrl(qtext(APP_URL)), open_url);
    web->setObjectName("info_web");
    column->addWidget(web, 0, Qt::AlignHCenter);
    auto* close = new QPushButton("Schließen");
    close->setObjectName("info_close");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignHCenter);
    // Ties the dialog to the size its contents ask for, so the user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace planwarte::gui
