#pragma once

// The answer of a flat shell strip in uniform tension along its local x axis, turned by
// `turn` with its model: stress sigma along the strip on both surfaces of every entity and
// nothing else, displacement (strain s, -nu strain w) at the point (s, w) of the strip's
// axes, no rotation. Each component is checked as gtest failures within tolerance times its
// scale (sigma, strain); a rotation counts as the displacement it gives over length.

#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

struct strip_tension_t {
    double sigma = 0.0, strain = 0.0, poisson = 0.0;
    double tolerance = 0.0;
    double length = 1.0;
};

void ExpectStripTension(const ResultsFile& f, const ModelFile& m, const Mat3d& turn, const strip_tension_t& t);
