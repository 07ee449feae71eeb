/*
 * Hands the command line, less the program name, to launcherMain and returns its result.
 */
#include "main/revevuveduvo.h"

int main(int argc, char** argv) { return launcherMain(std::vector<std::string>(argv + 1, argv + argc)); }
