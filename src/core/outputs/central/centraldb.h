#pragma once
// The group's central record on PostgreSQL: opening it from a URL and
// bringing its schema up to the version this program writes.
//
// The URL is postgresql://user[:password]@host[:port]/db[?key=value&...]
// (also postgres://). Every query pair goes through to libpq as a
// connection option (sslmode, sslrootcert, connect_timeout, application_name,
// ...). Without a password in the URL libpq takes one from ~/.pgpass or
// PGPASSFILE itself, so a password need never be on a command line.
#include <QString>

class QSqlDatabase;

namespace zel {

// The schema version this program writes and reads.
inline constexpr int CentralSchemaVersion = 1;

struct CentralUrl {
    QString user, password, host, database;
    int port = 5432;
    QString options; // libpq's "key=value;key=value"
};

// False, with a message in *error, for a text that is not such a URL.
bool parseCentralUrl(const QString& url, CentralUrl* out, QString* error);
// The URL with its password (if any) replaced by "***", for messages.
QString maskedCentralUrl(const QString& url);

// Adds a QPSQL connection named `connectionName` (replacing one of that name)
// and opens it. False with a message naming the masked URL and the server's
// reason (wrong password, unknown database, nothing listening, ...). A
// connect_timeout of 10 s applies unless the URL sets one.
bool openCentralDatabase(const QString& url, const QString& connectionName, QString* error);

// The version in schema_version: 0 for a database without our tables, -1 on
// failure (with *error).
int centralSchemaVersion(const QSqlDatabase& db, QString* error);

// Creates the schema or migrates it forward to CentralSchemaVersion, one
// transaction per step, under an advisory lock so that two programs starting
// together take turns. A database written by a newer program is refused (it
// may hold rows this one would damage); false with the reason.
bool migrateCentral(const QSqlDatabase& db, QString* error);

} // namespace zel
