#pragma once

namespace stowbay::plugin {

// Run the plugin process with the program's arguments; return the exit code.
int Main(int argc, char** argv);

}  // namespace stowbay::plugin
