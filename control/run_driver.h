#pragma once

// A solver's run inside main's four exception handlers: an Error, an allocation failure, any
// other exception and anything else thrown end the run as fatal errors.
int RunMainGuarded(int (*run)(int, char**), int argc, char** argv);

// The static solver's main.
int KorvathMain(int argc, char** argv);
