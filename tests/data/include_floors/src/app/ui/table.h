#pragma once
#include "app/models/row.h"
#include "main/cwidget.h"
