#include "cmd/cmd.h"

int main(int argc, char** argv) { return tarvolo::cmd::Execute(argc, argv); }
