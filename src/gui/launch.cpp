#include "gui/launch.hpp"

#include <QApplication>

#include "gui/gui_style.hpp"
#include "gui/main_window.hpp"
#include "planwarte/platform/platform.hpp"

namespace planwarte::gui {

namespace {

// Qt ends the process when it finds no display at all; asking first keeps
// a start over SSH or in a container polite.
bool display_available() {
    if (platform::is_windows()) {
        return true;
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const std::optional<std::string> value = platform::environment_variable(name);
        if (value && !value->empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

int launch_gui(int argc, char** argv, std::ostream& err) {
    if (!display_available()) {
        err << "Die grafische Oberfläche braucht eine Anzeige, doch weder DISPLAY noch "
               "WAYLAND_DISPLAY ist gesetzt. Für die Konsole bitte --scan oder --serve "
               "verwenden.\n";
        return 2;
    }
    QApplication application(argc, argv);
    apply_look(application);
    PlanwarteGUI window;
    window.show();
    QApplication::exec();
    return 0;
}

}  // namespace planwarte::gui
