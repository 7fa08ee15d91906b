#pragma once
#include "app/pyvalues.h"
#include "app/ui/table.h"
