#include "control/run_driver.h"

int main(int argc, char** argv) { return KorvathMain(argc, argv); }
