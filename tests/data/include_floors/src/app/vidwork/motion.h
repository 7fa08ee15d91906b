#pragma once
  #  include "app/media_player.h"
