#pragma once
#include "app/controllers/table_controller.h"
