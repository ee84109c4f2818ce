/*
 * Runs a system name lookup and awaits its answer through a relay object. It gives Reachable only
 * when a non-empty first address arrives within the time limit.
 */
#include "core/services/connectivity_probe.h"

#include <QCoroSignal>
#include <QHostInfo>

#include "core/services/endpoint_resolver.h"

namespace talvoren {

QCoro::Task<ProbeResult> lookupProbe(QString host, std::chrono::milliseconds timeout) {
    HostLookupRelay relay;
    QHostInfo::lookupHost(host, &relay, [&relay](const QHostInfo& info) {
        const bool usable = info.error() == QHostInfo::NoError && !info.addresses().isEmpty() &&
                            !info.addresses().first().isNull();
        emit relay.finished(usable ? info.addresses().first().toString() : QString());
    });
    // A time-out yields an empty optional, which counts as no network just like an empty address.
    const auto result = co_await qCoro(&relay, &HostLookupRelay::finished, timeout);
    co_return result && !result->isEmpty() ? ProbeResult::Reachable : ProbeResult::NoNetwork;
}

}  // namespace talvoren
