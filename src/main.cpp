/*
 * Hands the app runner a factory, so the window is built only when that is called.
 */
#include "app/application.h"
#include "app/ui/ui_scale.h"
#include "main/cwidget.h"

int main(int argc, char **argv) {
    return qor::run_desktop_app([] { return new CWidget; }, &qor::apply_dpi_scaled_font, argc, argv);
}
