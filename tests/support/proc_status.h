#pragma once
// The process's own figures from /proc/self/status, for the tests and the
// benchmarks alike.
#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace qortest {

// A line of /proc/self/status in KiB (VmRSS, VmHWM, RssAnon), 0 when
// unreadable.
inline long long statusKib(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace qortest
