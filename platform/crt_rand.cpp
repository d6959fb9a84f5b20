/*
 * Defines the shared generator, constant-initialised, so static constructors may draw from it.
 */
#include "platform/crt_rand.h"

CrtRandom crt_random;
