#pragma once
#include "app/ui/table.h"
#include "app/media_player.h"
