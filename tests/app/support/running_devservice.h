#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// talvoren-devservice as a child process on a free loopback port; stopped when the object goes.
class RunningDevService {
public:
    RunningDevService(const QString& program, QStringList arguments);
    ~RunningDevService();

    // http://127.0.0.1:PORT, empty when the program did not come up.
    const QString& url() const { return url_; }
    // Waits until the program's standard error holds the text.
    bool logShows(const QString& text);
    const QString& log() const { return err_; }

private:
    QProcess program_;
    QString url_;
    QString err_;
};

}  // namespace testsupport
