// Parsing big backend answers: a 10,000-route table in its three shapes and a descriptor with
// 500 nodes. Each case runs in a child process of its own so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/models/auth_models.h"
#include "core/repositories/backend_answers.h"

namespace {

using namespace talvoren;

QString routeTableArray() {
    QJsonArray routes;
    for (int i = 0; i < 10000; ++i) routes.append(QStringLiteral("10.%1.%2.0/24").arg(i / 250).arg(i % 250));
    return QString::fromUtf8(QJsonDocument(routes).toJson(QJsonDocument::Compact));
}

// The same routes as data.routes inside an object with code and msg, printed indented rather than
// compact.
QString routeTableEnvelope() {
    QJsonObject data{{"routes", QJsonDocument::fromJson(routeTableArray().toUtf8()).array()}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"code", 200}, {"msg", "ok"}, {"data", data}}).toJson());
}

// One line per route with the CIDR as the second word, 10,000 lines in all.
QString routeTableText() {
    QString text;
    for (int i = 0; i < 10000; ++i) text += QStringLiteral("route 10.%1.%2.0/24 via tunnel\n").arg(i / 250).arg(i % 250);
    return text;
}

// 500 nodes, odd ids on ssl and even ids on wireguard, each with its own name and a nested
// wireguard userinfo entry.
QJsonObject descriptor() {
    QJsonArray nodes;
    for (int i = 0; i < 500; ++i) {
        nodes.append(QJsonObject{{"id", i}, {"name", QStringLiteral("node %1").arg(i)}, {"url", "gw.example"},
                                 {"protocol", i % 2 ? "ssl" : "wireguard"}, {"port", 443},
                                 {"public_key", "q9xVbW2y0L4mWfP0Yw6nqB2oPzA3cO7Ew1bJvX3lRkI="},
                                 {"dns_servers", QJsonArray{"10.0.0.53", "10.0.0.54"}},
                                 {"userinfo", QJsonObject{{"wireguard", QJsonArray{QJsonObject{
                                                  {"privatekey", "cGFzc3dvcmQ="}, {"ipaddress", "10.66.0.2"}}}}}}});
    }
    return QJsonObject{{"service_name", "Bench"}, {"license_key", "k"}, {"nodes", nodes}, {"heartbeat_interval", 60}};
}

// Forks so each case's peak RSS is measured in a fresh child; the parent only waits for it.
void runCase(const char* name, const std::function<void()>& parse) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<double> ms;
        // 21 timed parses; after sorting, ms[10] is the median.
        for (int i = 0; i < 21; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            parse();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is in kilobytes on Linux, so dividing by 1024 prints megabytes.
        std::printf("%-34s median %6.2f ms   peak RSS %6.1f MB\n", name, ms[ms.size() / 2], usage.ru_maxrss / 1024.0);
        std::fflush(stdout);
        // _exit skips exit handlers and stdio flushing, which is why stdout is flushed just
        // before.
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
    // Inputs are built once before any fork, so building them is neither timed nor repeated per
    // case.
    const QString array = routeTableArray(), envelope = routeTableEnvelope(), text = routeTableText();
    const QJsonObject node500 = descriptor();
    runCase("10,000 routes, JSON array", [&] { (void)backend_answers::parseRouteList(array); });
    runCase("10,000 routes, envelope", [&] { (void)backend_answers::parseRouteList(envelope); });
    runCase("10,000 routes, raw text (CIDRs)", [&] { (void)backend_answers::parseRouteList(text); });
    runCase("descriptor with 500 nodes", [&] { (void)LiInfo::fromJson(QStringLiteral("bench"), node500); });
    return 0;
}
