// pellavine-config-server: serves the game's settings documents.
#include "cli.h"

int main(int argc, char** argv) { return pellavine::config_server::RunCommandLine(argc, argv); }
