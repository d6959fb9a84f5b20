/*
 * Sets the wait policy before the run driver, whose result becomes the exit status.
 */
#include "control/run_driver.h"
#include "platform/wait_policy.h"

int main(int argc, char** argv)
{
    StartWithWaitPolicy(argv);
    return KorvathMain(argc, argv);
}
