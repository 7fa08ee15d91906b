#pragma once
#include "app/models/row.h"
