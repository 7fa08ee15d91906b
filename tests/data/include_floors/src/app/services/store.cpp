#include "store.h"
#include "../ai/rules.h"
#include <vector>
#include "moc_store.cpp"
