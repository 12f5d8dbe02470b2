#pragma once
// One execution of one SQL text on a connection: prepare, bind the parameters
// in placeholder order, then run it once (execute, or extract its rows).
//
// A statement runs only when asked to, so one whose binding failed is never
// run, and the destructor only finalizes: it never runs SQL and never throws.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "output/mbtiles_error.h"

class BoundStatement {
 public:
  // Reads the columns of the current row.
  using RowReader = std::function<void(sqlite3_stmt *)>;

  BoundStatement(sqlite3 *connection, std::string text);
  ~BoundStatement();
  BoundStatement(const BoundStatement &) = delete;
  BoundStatement &operator=(const BoundStatement &) = delete;

  BoundStatement &bindInt(std::int32_t value);
  BoundStatement &bindText(std::string_view text);
  BoundStatement &bindBlob(std::string_view bytes);

  // Runs a statement that yields no rows.
  void execute();
  // Runs a query that yields at most one row; a second row is an error.
  void extractOneRow(const RowReader &reader);
  // Runs a query, handing every row to the reader.
  void extractRows(const RowReader &reader);

 private:
  int nextBindIndex();
  void check(int result) const;
  void finalize();
  [[noreturn]] void fail() const;

  sqlite3 *db;
  std::string sql;
  sqlite3_stmt *statement = nullptr;
  int bindIndex = 1;
};
