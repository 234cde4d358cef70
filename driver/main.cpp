/*
 * Hands the command line to run_corvane, whose result becomes the exit status.
 */
#include "driver/run.h"

int main(int argc, char **argv)
{
    return run_corvane(argc, argv);
}
