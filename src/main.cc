#include "plugin/plugin_main.h"

int main(int argc, char** argv) { return stowbay::plugin::Main(argc, argv); }
