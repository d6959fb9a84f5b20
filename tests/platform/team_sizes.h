#pragma once

#include <cstdint>

// The size of every OpenMP team the process opens while one lives: this test binary stands
// in front of the runtime's entry for parallel regions, so the teams of every library
// (the sparse kit, OpenBLAS, our own) are counted as they start.
class TeamSizes {
public:
    TeamSizes();
    ~TeamSizes();
    TeamSizes(const TeamSizes&) = delete;
    TeamSizes& operator=(const TeamSizes&) = delete;

    int32_t regions() const;
    int32_t largest() const;
};
