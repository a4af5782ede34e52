// Command line of pellavine-config-server: serve, import, export, list,
// history, restore.
#pragma once

namespace pellavine::config_server {

/// Runs one command. Exit status: 0 done, 1 failed, 2 bad usage.
int RunCommandLine(int argc, char** argv);

}  // namespace pellavine::config_server
