#pragma once
// A throwaway PostgreSQL 15 cluster for a test: initdb and pg_ctl in a
// temporary folder, listening on 127.0.0.1 and a free port only, with a
// password-protected superuser. PostgreSQL refuses to run as root, so as root
// the cluster runs as the user "postgres". fsync is off: nothing here needs
// to survive a power cut, and the tests run much faster.
#include <QString>
#include <QTemporaryDir>

namespace zeltest {

class PgCluster {
public:
    PgCluster() = default;
    ~PgCluster() { stop(); }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    static QString binDir(); // empty when PostgreSQL 15 is not installed
    static QString superuser() { return QStringLiteral("zel"); }
    static QString password() { return QStringLiteral("zel-test-pw"); }

    // initdb (once) and start; false with errorText().
    bool start();
    // pg_ctl stop -m fast; start() again runs on the same data and port.
    void stop();
    // SIGKILL of the postmaster, as a crash of the server's machine.
    void kill();
    bool isRunning() const { return m_running; }

    quint16 port() const { return m_port; }
    // postgresql://zel:PASSWORD@127.0.0.1:PORT/db (without the password when
    // `withPassword` is false).
    QString url(const QString& db, bool withPassword = true) const;
    // CREATE DATABASE; false with errorText().
    bool createDatabase(const QString& name);
    // Runs SQL in `db` as the superuser; false with errorText().
    bool exec(const QString& db, const QString& sql);
    QString errorText() const { return m_error; }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

private:
    bool run(const QString& program, const QStringList& args, int timeoutMs = 60'000);
    bool fail(const QString& why);

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_initialised = false;
    bool m_running = false;
    QString m_error;
};

} // namespace zeltest
