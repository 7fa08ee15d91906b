#include "app/application.h"
#include "main/cwidget.h"
