// `quellpost --status`: the running service's state from its status file, for the tools DBAs already run.
//
// Monitoring-plugin convention: one line "QUELLPOST <STATE> - <text> | <perfdata>" and the exit code
// 0 OK, 1 WARNING (queue not empty, a connection failing, an SQL check past its warning threshold, or no
// message could go out for a minute: the modem not ready or refusing every send), 2 CRITICAL (no message
// could go out for five minutes, counted from the last moment one could, an SQL check past its critical
// threshold or its query failing, or the service not running: stopped, its pid gone, or the file older
// than three minutes), 3 UNKNOWN (no file, a file this user may not read, a bad command line). The SQL
// checks' figures follow the performance data ('billing lag'=340s;60;600); --prometheus gives each as
// quellpost_check_value{connection="billing",check="lag"}.
// --json prints the file's object with the verdict added; --prometheus the same figures in the Prometheus
// text format (for node_exporter's textfile collector), only `quellpost_up 0` when there are none.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace qp {

enum class TVerdict { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct TStatusReport {
    TVerdict verdict = TVerdict::Unknown;
    QString line;          // the plugin line
    bool running = false;  // the service runs and its file is fresh
};

inline constexpr qint64 kStatusStaleSecs = 180;    // the file is refreshed every minute
inline constexpr qint64 kModemNotReadySecs = 300;  // no send possible this long: CRITICAL
inline constexpr qint64 kModemWarningSecs = 60;    // ... this long: WARNING

QString VerdictName(TVerdict aVerdict);
// The verdict on a status object at aNow; aPidAlive: the process named by its pid exists.
TStatusReport EvaluateStatus(const QJsonObject& aStatus, const QDateTime& aNow, bool aPidAlive);
// The figures in the Prometheus text format.
QString PrometheusText(const QJsonObject& aStatus, const TStatusReport& aReport, const QDateTime& aNow);

enum class TStatusFormat { Plugin, Json, Prometheus };
// The folder --status reads without DIR: the current directory when it holds the file, else
// /var/lib/quellpost (the unit's state directory).
QString DefaultStatusFolder();
// Reads aFolder's status file, prints in aFormat to aOut, returns the exit code (the verdict).
int RunStatusCommand(const QString& aFolder, TStatusFormat aFormat, FILE* aOut = stdout);

}  // namespace qp
