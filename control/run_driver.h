#pragma once

// The static solver's main: the run inside main's four exception handlers.
int KorvathMain(int argc, char** argv);
