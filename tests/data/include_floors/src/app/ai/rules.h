#pragma once
#include "app/services/store.h"
