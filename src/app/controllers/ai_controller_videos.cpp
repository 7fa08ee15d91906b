// The AI video list: its normalisation, its table and the list operations.
#include "app/controllers/ai_controller.h"

#include "main/cwidget.h"

// Rebuilding the table is filled once the video table's model lands.
void AIController::refresh_video_table(const std::optional<QString> &) {}
