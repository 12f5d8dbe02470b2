/*
 * Appends the newline first, so one fwrite carries the whole line.
 */
#include "core/whole_line.h"

void writeWholeLine(std::FILE *stream, std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
}
