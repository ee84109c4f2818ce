/*
 * Starts the given program with an extra --listen argument for loopback port 0, then reads its
 * standard error until the line naming the listening address appears, and keeps that address as
 * url(). The destructor terminates the child and waits for it to exit.
 */
#include "support/running_devservice.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace testsupport {

RunningDevService::RunningDevService(const QString& program, QStringList arguments) {
    program_.setReadChannel(QProcess::StandardError);
    // Port 0 leaves the choice of port to the program, so the address is learned from the log line
    // parsed below.
    program_.start(program, arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0"));
    if (logShows(QStringLiteral("listening on "))) {
        static const QRegularExpression listening(QStringLiteral("listening on (\\S+)"));
        url_ = listening.match(err_).captured(1);
    }
}

RunningDevService::~RunningDevService() {
    program_.terminate();
    program_.waitForFinished();
}

bool RunningDevService::logShows(const QString& text) {
    // Bounds a broken program so the test fails instead of hanging; not a speed target.
    const QDeadlineTimer deadline(30000);
    for (;;) {
        err_ += QString::fromLocal8Bit(program_.readAllStandardError());
        if (err_.contains(text)) return true;
        if (program_.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
        program_.waitForReadyRead(int(deadline.remainingTime()));
    }
}

}  // namespace testsupport
