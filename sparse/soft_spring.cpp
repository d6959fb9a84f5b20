#include "sparse/soft_spring.h"

#include <cmath>

SoftSpring spring;

namespace {
const double escalation_factors[SoftSpring::MAX_STEP + 1] = {1e-12, 5e-11, 5e-9, 5e-7};
}

void SoftSpring::setValue(double v)
{
    if (!std::isnan(v) && v > 0.0)
        _value = v;
}

bool SoftSpring::hasValue() const { return !std::isnan(_value); }

bool SoftSpring::canEscalate() const { return !hasValue() && _step < MAX_STEP; }

void SoftSpring::escalate()
{
    if (canEscalate())
        ++_step;
}

bool SoftSpring::isOff() const { return !hasValue() && _step < 0; }

double SoftSpring::value() const
{
    if (hasValue())
        return _value;
    return _step < 0 ? 0.0 : escalation_factors[_step];
}
