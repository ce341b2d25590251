/*
 * Forwards the process arguments to lumivale_asr::main and returns its status.
 */
#include "analysis/bin/lumivale_asr.hpp"

int main(int argc, char** argv) { return lumivale_asr::main(argc, argv); }
