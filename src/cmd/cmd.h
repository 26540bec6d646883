#pragma once

namespace tarvolo::cmd {
// Parses the command line and runs the command; returns the exit status.
int Execute(int argc, char** argv);
}  // namespace tarvolo::cmd
