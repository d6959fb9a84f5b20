#pragma once

// The C runtime's rand of the platform the solvers were first written for: a 15-bit linear
// congruential generator (state x 214013 + 2531011 modulo 2^32, value bits 16-30) that
// starts at state 1 and is never seeded, so every run draws the same sequence. glibc's rand
// has a 31-bit range, which would break "rand() / 32767" as a value in [0, 1].

#include <cstdint>

class CrtRandom {
public:
    static constexpr int32_t MAX = 0x7fff;

    // The next value in [0, MAX].
    int32_t next()
    {
        _state = _state * 214013u + 2531011u;
        return static_cast<int32_t>((_state >> 16) & 0x7fffu);
    }

private:
    uint32_t _state = 1;
};

extern CrtRandom crt_random; // the program's one generator; used wherever rand is called for
