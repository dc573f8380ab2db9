// The server's tables in a PostgreSQL database: the same tables as in an
// SQLite file, created and upgraded by the server itself; the version lives
// in the table dqtest_schema.
#pragma once

#include "postgres_db.h"

namespace testserver {

// Brings the schema up to date, whichever of several servers starting at
// once gets there first. Throws DatabaseError for a database that holds
// someone else's tables or a newer schema than this server knows.
void preparePostgresForServing(PgConnection& db);

// Only checks that the database is the server's, of a version it can read.
void checkPostgresReadable(PgConnection& db);

}  // namespace testserver
