// Undo and redo of the work table and the project.
#include "main/cwidget.h"
