#pragma once
namespace qor {
// Program entry: runs start-up and the event loop, returns the exit code.
int run_main(int argc, char **argv);
}
