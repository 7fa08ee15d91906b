#include "app/application.h"

int main(int argc, char **argv) { return qor::run_main(argc, argv); }
