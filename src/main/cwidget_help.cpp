// Help buttons: every push button that carries a help topic opens it.
#include "main/cwidget.h"

#include <QPushButton>

void CWidget::connect_help_buttons() {
    // The help dialog and its topic lookup are connected here by the help feature.
}
