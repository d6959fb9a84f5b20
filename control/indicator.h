#pragma once

#include <cstdint>
#include <utility>

// The link to the host product: progress, cancel polls, log records and error texts.
class Indicator {
public:
    void connect(int32_t id);
    void reportProgress(double fraction);
    void checkCancel();
    std::pair<double, double> stageRange();
    void sendXml(const char* text);
    void addRecord(int32_t kind, const char* text);
    void disconnect();

    bool connected() const { return _connected; }
    double fraction() const { return _fraction; }

private:
    bool _connected = false;
    double _fraction = 0.0;
};

extern Indicator indicator; // the run's host link; connected by main, released at exit
