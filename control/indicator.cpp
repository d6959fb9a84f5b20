/*
 * Runs without a host: connect() at most prints a failure, connected() stays false, and progress,
 * cancel and log calls have no effect.
 */
#include "control/indicator.h"

#include "control/messages.h"

Indicator indicator;

void Indicator::connect(int32_t id)
{
    if (id < -1)
        return;
    Message("Failed to connect to the indicator\n");
}

void Indicator::reportProgress(double) {}
void Indicator::checkCancel() {}
std::pair<double, double> Indicator::stageRange() { return {0.0, 1.0}; }
void Indicator::sendXml(const char*) {}
void Indicator::addRecord(int32_t, const char*) {}
void Indicator::disconnect() {}
