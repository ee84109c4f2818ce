#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>

namespace talvoren {

// Whether the machine can reach the internet at all: a name lookup of a well-known host.
enum class ProbeResult { Reachable, NoNetwork, Inconclusive };

using ConnectivityProbe = std::function<QCoro::Task<ProbeResult>(QString host, std::chrono::milliseconds timeout)>;

// The system resolver: no address, an empty first address, a lookup error or a time-out mean
// no network.
QCoro::Task<ProbeResult> lookupProbe(QString host, std::chrono::milliseconds timeout);

}  // namespace talvoren
