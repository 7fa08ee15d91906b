#include "main/cwidget.h"
#include "main/cwidget_parts.h"
#include "app/ui/table.h"
