/*
 * Carries one SQLite statement from preparation to finalization and turns failing result codes
 * into MBTilesError. Bind calls return the object so they chain, and the execute or extract call
 * that follows steps the statement and finalizes it, which leaves nothing to run again.
 */
#include "output/bound_statement.h"

#include <climits>
#include <utility>

BoundStatement::BoundStatement(sqlite3 *connection, std::string text) : db(connection), sql(std::move(text)) {
  if (!db) throw MBTilesError("the database is not open");
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr));
}

BoundStatement::~BoundStatement() {
  if (statement) sqlite3_finalize(statement);
}

void BoundStatement::fail() const { throw MBTilesError(sqlite3_errmsg(db)); }

void BoundStatement::check(int result) const {
  if (result != SQLITE_OK) fail();
}

// SQLite numbers placeholders from 1, so the first bind takes 1 and the next 2, whatever their
// types.
int BoundStatement::nextBindIndex() { return bindIndex++; }

BoundStatement &BoundStatement::bindInt(std::int32_t value) {
  check(sqlite3_bind_int(statement, nextBindIndex(), value));
  return *this;
}

// Texts and blobs are bound with their whole length, so a value that holds a
// NUL byte is stored whole; SQLite copies both (SQLITE_TRANSIENT).
BoundStatement &BoundStatement::bindText(std::string_view text) {
  // Checked before the cast to int below, which could not hold a larger size.
  if (text.size() > INT_MAX) throw MBTilesError("text parameter too long");
  check(sqlite3_bind_text(statement, nextBindIndex(), text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

BoundStatement &BoundStatement::bindBlob(std::string_view bytes) {
  if (bytes.size() > INT_MAX) throw MBTilesError("blob parameter too long");
  check(sqlite3_bind_blob(statement, nextBindIndex(), bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  return *this;
}

void BoundStatement::finalize() {
  const int result = sqlite3_finalize(statement);
  // Cleared before check can throw, so the destructor never finalizes the same statement twice.
  statement = nullptr;
  check(result);
}

void BoundStatement::execute() {
  if (sqlite3_step(statement) != SQLITE_DONE) fail();
  finalize();
}

void BoundStatement::extractOneRow(const RowReader &reader) {
  int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) {
    reader(statement);
    // Steps past the row to prove it was the last; with no rows, the reader is never called.
    result = sqlite3_step(statement);
    if (result == SQLITE_ROW) throw MBTilesError("not every row extracted");
  }
  if (result != SQLITE_DONE) fail();
  finalize();
}

void BoundStatement::extractRows(const RowReader &reader) {
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) reader(statement);
  // The loop also ends on an error, possibly after the reader has already taken some rows.
  if (result != SQLITE_DONE) fail();
  finalize();
}
