/*
 * Hands over to MarrunMain, for its exit status, once the wait policy is set.
 */
#include "dynamic/marrun_run.h"
#include "platform/wait_policy.h"

int main(int argc, char** argv)
{
    StartWithWaitPolicy(argv);
    return MarrunMain(argc, argv);
}
