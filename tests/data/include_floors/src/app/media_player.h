#pragma once
#include "app/vidwork/motion.h"
