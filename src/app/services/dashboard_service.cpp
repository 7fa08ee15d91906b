#include "app/services/dashboard_service.h"
