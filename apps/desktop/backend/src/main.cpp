/*
 * Passes the command line to nv::app::run and returns its result.
 */
#include "nv/app/lib.hpp"

int main(int argc, char** argv) { return nv::app::run(argc, argv); }
